// Visibility of the framework's public symbols.
//
// The three framework libraries are built with hidden visibility; every class and
// function that hosts and modules may call is marked ZU_FRAMEWORK_API.
#pragma once

#define ZU_FRAMEWORK_API __attribute__((visibility("default")))

// The seams of the live readers: the points where a build may lay its own behaviour over
// theirs. The shipped code defines them in zu_live_seams.cpp, where they change nothing;
// the test build (zulive_testing, framework/testing/, linked into the test build of
// libzuapi.so.4 and into tests, never into what ships) defines them to count what a
// remembering root asks (SystemRoot::reads()) and to resolve paths one component at a time
// on any kernel (SystemRoot::useComponentWalk). The code that calls them is the same
// object code in both.
//
// Threads: any thread may call them.
#pragma once

#include <string>

namespace zu_live {

class RootMemory;

// One question of a remembering root: "stat PATH", "read PATH", "make KEY" (with asPath
// false, a key that is no path).
void countQuestion(RootMemory& memory, const char* what, const std::string& key, bool asPath);

// Whether paths are resolved one component at a time even where the kernel has openat2.
bool walksComponents();

}  // namespace zu_live

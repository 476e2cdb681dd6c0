// The seams of libzuapi.so.4: the few points where a build of the library may lay its own
// behaviour over the framework's. The shipped library defines them in zu_api_seams.cpp,
// where they change nothing; the test build of the library (framework/testing/, never
// installed) defines them to give a thread a script of its own, make the default-parameter
// handler fail once, and count what it made. The code that calls them is the same object
// code in both libraries.
//
// Threads: any thread may call them; a thread's script belongs to that thread.
#pragma once

#include "zu_api_script.h"

// Steps of the framework that a seam sees as they begin.
enum class ZuApiStep {
    constructParamHandler,  // a DiagnoseParamHandler is being constructed
    initParamHandler,       // DiagnoseParamHandler::init() runs
    registerModule,         // ZuSelfProtection::registerModule runs
};

// Called as `step` begins. It may throw; the step then fails as though its own code had.
void zuApiStepBegins(ZuApiStep step);

// Whether the calling thread has a script that takes precedence over every other; when it
// has, `script` is set to it.
bool zuApiThreadScript(ZuApiScript& script);

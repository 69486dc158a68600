#pragma once
// The fixture of the tests from the serial layer up: the util layer's, and the
// waits of the links the test makes.
#include "PromptTest.h"
#include "serial/LinkTimings.h"

class QuillmawTest : public PromptTest {
protected:
  // Quick, unless the test is about a wait.
  LinkTimings Timings = kQuickTimings;
};

#pragma once
// What the fuzz targets share. A broken check aborts, so that libFuzzer keeps
// the input and the replay test fails; what the code would show is counted.
#include "util/Prompter.h"

#include <QCoreApplication>

#include <cctype>
#include <cstdio>
#include <cstdlib>

inline void FuzzCheck(const char* target, bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "%s: broken: %s\n", target, what);
  abort();
}

inline bool IsHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Counts every text shown; questions are closed unanswered.
class CountingPrompter : public UserPrompter {
public:
  int Shown = 0;
  void Message(const QString&) override { ++Shown; }
  void Flash(const QString&) override { ++Shown; }
  int Choice(const QString&, const QString&, const QString&, int) override { return -1; }
  void Plain(const QString&) override { ++Shown; }
};

// A target's start-up: the application its code needs, for the whole run, and
// every text shown counted by prompts.
inline int StartCounting(int* argc, char*** argv, CountingPrompter& prompts) {
  static QCoreApplication app(*argc, *argv);
  SetPrompter(&prompts);
  return 0;
}

#pragma once
// A handbox that does not exist, as one row of the program's model table and one
// of the simulator's: all that adding a model takes. Its values differ from every
// built-in model's where a test can tell, so a field the code ignores shows.
#include "HandboxSim.h"
#include "SimModels.h"
#include "protocol/Models.h"

constexpr int kMadeUpCode = 30;
constexpr int kMadeUpProbeAddress = 0x1234;
constexpr uint16_t kMadeUpProbeWord = 0xA55A; // "xA55A" to the extended peek, 42330 to the standard
constexpr int kMadeUpLoaderType = 0x42;
constexpr int kMadeUpMountParam = 123;
constexpr int kMadeUpUserDataPage = 0x28;
constexpr PageRange kMadeUpRange{0x20, 0x2F, 0x2F};

inline ModelRecord MadeUpModelRow() {
  return {kMadeUpCode,
          "ZX",
          "ZX-9000",
          kMadeUpCode, // stays itself in download mode
          ModelFamily::AutostarII,
          true, // whole pages
          kMadeUpRange,
          true,
          false, // no low RAM
          BaudRaise::F4,
          DownloadEntry::PromptAfterCrLf,
          {{"ZX9000"}},
          "ZX 9000",
          true,
          true, // little-endian
          {{kMadeUpLoaderType, "ZX", "ZX9000 loader", true}},
          {kMadeUpProbeAddress, "xA55A", "42330", true},
          kMadeUpMountParam,
          kMadeUpUserDataPage};
}

// The built-in models and the made-up one.
inline const ModelRecordTable& ModelsWithMadeUp() {
  static const ModelRecordTable table = [] {
    ModelRecordTable t = BuiltInModels();
    t.Rows.push_back(MadeUpModelRow());
    return t;
  }();
  return table;
}

inline SimModel MadeUpSimModel() {
  SimModel m{"zx9000",   "ZX9000",
             "Z1.0",     "Mar 14 2021",
             "09:26:53", true,
             'A',        kMadeUpLoaderType,
             "ZX01",     SimEot::CrLfPrompt,
             1,          1,
             true,       false,
             false,      true,
             true};
  m.WordAddress = kMadeUpProbeAddress;
  m.Word = kMadeUpProbeWord;
  return m;
}

// A simulator of the made-up handbox.
inline SimConfig MadeUpSimConfig() {
  SimConfig config;
  config.Models = SimModels();
  config.Models.push_back(MadeUpSimModel());
  config.Model = "zx9000";
  return config;
}

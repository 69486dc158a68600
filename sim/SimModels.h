#pragma once
// The handbox models the simulator knows, with their default answers.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

enum class SimEot {
  Prompt,     // answers ">" (Autostar 497 family)
  CrLfPrompt, // answers CR LF ">" (Audiostar)
  Silent,     // enters download mode without a word (Autostar II)
  Ignored     // has no download mode
};

struct SimModel {
  const char* Key;
  const char* Product; // ":GVP#"
  const char* Version; // ":GVN#"
  const char* Date;    // ":GVD#"
  const char* Time;    // ":GVT#"
  bool AnswersDateTime;
  char Mode;                   // ACK letter in command mode
  int DownloadType;            // "T" in download mode
  const char* DownloadVersion; // "V"; nullptr = the first four characters of Version
  SimEot Eot;
  int ExtPeek; // 1 yes, 0 no, -2 by firmware version (40 and later)
  int StdPeek;
  bool LittleEndian; // byte order of 16-bit values in memory
  bool AcceptG, AcceptF, AcceptF4;
  bool AutostarII; // takes ":SB", ":uF#", ":uR"
  // A word of its own in memory, high byte first, as identification probes it;
  // -1: none beyond the image's (which holds the probe words of the models here).
  int WordAddress = -1;
  uint16_t Word = 0;
};

// The models the simulator knows.
const std::vector<SimModel>& SimModels();
// nullptr for a key the table does not have.
const SimModel* FindSimModel(const QString& key, const std::vector<SimModel>& models = SimModels());
QStringList SimModelKeys(const std::vector<SimModel>& models = SimModels());

#pragma once
// The handbox models the simulator knows, with their default answers.
#include <QString>
#include <QStringList>

enum class TSimEot {
  Prompt,     // answers ">" (Autostar 497 family)
  CrLfPrompt, // answers CR LF ">" (Audiostar)
  Silent,     // enters download mode without a word (Autostar II)
  Ignored     // has no download mode
};

struct TSimModel {
  const char* Key;
  const char* Product; // ":GVP#"
  const char* Version; // ":GVN#"
  const char* Date;    // ":GVD#"
  const char* Time;    // ":GVT#"
  bool AnswersDateTime;
  char Mode;                   // ACK letter in command mode
  int DownloadType;            // "T" in download mode
  const char* DownloadVersion; // "V"; nullptr = the first four characters of Version
  TSimEot Eot;
  int ExtPeek; // 1 yes, 0 no, -2 by firmware version (40 and later)
  int StdPeek;
  bool LittleEndian; // byte order of 16-bit values in memory
  bool AcceptG, AcceptF, AcceptF4;
  bool AutostarII; // takes ":SB", ":uF#", ":uR"
};

// nullptr for an unknown key.
const TSimModel* FindSimModel(const QString& key);
QStringList SimModelKeys();

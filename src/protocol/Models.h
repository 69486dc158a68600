#pragma once
// The handbox models: one row per model code, and the groups read from it.
#include <QString>

// Model codes as the connection state holds them.
enum : int {
  kModelNone = 0,
  kModelUnknownMeade = 1,
  kModelUnknownType = 2,
  kModel497 = 3,
  kModel497EP = 4,
  kModelAudiostar = 5,
  kModelEtxLs = 6,
  kModelLX200GPS = 7,
  kModelRCX400 = 8,
  kModelLX600 = 9,
  kModelLX850 = 10,
  kModel1697CDS = 11,
  kModel497Dnld = 12,
  kModel497EPDnld = 13,
  kModelAudiostarDnld = 14,
  kModelAutostarIIDnld = 15,
  kModelLX600Dnld = 16,
  kModelLX850Dnld = 17,
  kModelMaxMount = 24,
};

enum class TModelFamily { None, Autostar497, AutostarII };

// How the download-mode baud is raised: "G" then "F" (115200 or 57600), or "F4" (38400).
enum class TDownloadBaud { None, GThenF, F4 };

// The page range a port selection sets; ToMax 0 means the selection leaves Run disabled.
struct TPageRange {
  int FromMin = 0;
  int FromMax = -1; // -1: the From box keeps its maximum
  int ToMax = 0;
};

struct TModelRow {
  int Code;
  const char* Word;       // in dump file names and the log; empty when Run refuses the model
  const char* StatusName; // in the status bar
  int DownloadCode;       // the code after entering download mode
  TModelFamily Family;
  bool FullPage;    // download and extended peek read each page whole
  TPageRange Range; // set by a port selection
  bool RunAccepts;
  bool LowRamUsable; // the low-RAM boxes stay enabled after a port selection
  TDownloadBaud DownloadBaud;
};

// The row of a code; codes without a handbox give the row of "???".
const TModelRow& ModelRow(int model);

bool IsAutostar497Family(int model); // 3, 4, 5
bool IsAutostarIIFamily(int model);  // 7, 8, 9, 10, 24
QString ModelStatusName(int model);
// The download-mode code of a model (3 -> 12, ..., 10 -> 17); others unchanged.
int DownloadModelOf(int model);
bool IsAcceptedModel(int model);
bool IsFullPageModel(int model);
QString ModelWord(int model);
bool IsLowRamUsable(int model);
TDownloadBaud DownloadBaudOf(int model);

#pragma once
// What a link knows of the handbox on it, and the flags of the connection. The
// port owns one; a fresh port starts from these values.
#include <QString>
#include <cstdint>
#include <functional>

struct ModelRecordTable; // the handbox models, known to the layers above

struct ScopeVer {
  uint8_t ScopeModel = 0;
  QString FirmwareDate;
  QString FirmwareVersion;
  uint8_t PecFormat = 0;
  uint8_t List1Format = 0;
  int32_t FirmwareParam = 0;
  QString ProductName;
  double FirmwareDateValue = 0; // days since 30 Dec 1899; 0 = no date
  bool PeekOk = false;
  bool PokeOk = false;
  bool ExtPeekOk = false;
  bool ExtPokeOk = false;
  QString VersionNumber;
  QString FirmwareTime;
  int32_t MountParam = 0;
};

struct ConnectionState {
  ScopeVer Scope;          // the identified handbox
  bool ScopeFound = false; // a handbox answers on the port
  bool DetectBusy = false; // a search runs; the window may not close meanwhile
  bool PortValid = false;  // a port is chosen and open
  int32_t PortBaud = 9600; // the handbox's rate, as last confirmed
  int32_t MaxPortBaud = 0; // the highest rate the port and the handbox share
  bool InDownloadMode = false;
  bool IsParked = false;
  bool LittleEndian = false;
  bool SkipAutoDetect = true; // the next selection opens a port without searching
  bool SkipNextValidate = false;
  // Set while a dump run gathers its log. A search that then takes a port into
  // use (after the run's port was lost) goes on with that log instead of starting
  // a fresh one, so that the run's log and its stop reason reach the saved files.
  bool KeepRunLog = false;
  // The user's value of the poke test's byte when a test could not confirm it put
  // back; -1 when none. The next test of the connection puts it back first.
  int PokeTestByteToRestore = -1;
  // Whether this run set the handbox's rate with a baud command: only then does
  // closing with nobody there set it back.
  bool HandboxBaudChanged = false;
  // The model code download mode replaced, 0 = none yet: what the handbox is
  // again once it has left download mode.
  int ModelBeforeDownload = 0;
  // The models the link tells apart, as the protocol reads them; null: the built-in ones.
  const ModelRecordTable* Models = nullptr;
};

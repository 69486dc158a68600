#pragma once
// The handbox models: one row per model code, and the lookups that read them.
// Everything the program does differently for one model comes from its row, so
// a new handbox is a new row (and a row of the simulator's own table).
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class ScopePort;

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

enum class ModelFamily { None, Autostar497, AutostarII };

// How the download-mode baud is raised: "G" then "F" (115200 or 57600), or "F4" (38400).
enum class BaudRaise { None, GThenF, F4 };

// How the handbox answers EOT, the command that enters download mode.
enum class DownloadEntry {
  Prompt,          // ">" at once
  PromptAfterCrLf, // ">", perhaps after CR and LF
  Ack,             // nothing; after a pause ACK answers "D"
  AckAfterWait,    // nothing; after the pause and as long again ACK answers "D"
};

// The page range a port selection sets; ToMax 0 means the selection leaves Run disabled.
struct PageRange {
  int FromMin = 0;
  int FromMax = -1; // -1: the From box keeps its maximum
  int ToMax = 0;
};

// A ":GVP#" reply that names the model. Without VersionLeads the reply must be
// Product exactly; with them it need only begin with Product, and the first
// character of ":GVN#" must be one of VersionLeads.
struct ProductReply {
  const char* Product;
  const char* VersionLeads = nullptr;
};

// What the loader of a handbox in download mode answers to "T" (one type byte)
// and "V" (four version bytes) when it is this model's; VersionLead "" takes any
// version. The handbox then has the row's download code.
struct LoaderName {
  int Type;
  const char* VersionLead;
  const char* ProductName;
  bool LittleEndian; // the loader says so; false leaves the link's byte order
};

// The peek test of identification: the extended peek of the two bytes at Address
// must answer ExtReply; failing that, the standard peek of the word there
// StdReply (nullptr: not tried), after which PokeTest tries the standard poke.
// ExtReply nullptr: the model is not tested and can neither peek nor poke.
struct PeekProbe {
  int64_t Address = 0;
  const char* ExtReply = nullptr;
  const char* StdReply = nullptr;
  bool PokeTest = false;
};

struct ModelRecord {
  int Code;
  const char* Word;       // in dump file names and the log; empty when Run refuses the model
  const char* StatusName; // in the status bar
  int DownloadCode;       // the code after entering download mode
  ModelFamily Family;
  bool FullPage;   // download and extended peek read each page whole
  PageRange Range; // set by a port selection
  bool RunAccepts;
  bool LowRamUsable; // the low-RAM boxes stay enabled after a port selection
  BaudRaise DownloadBaud;
  DownloadEntry Entry;
  // Identification.
  std::vector<ProductReply> Products; // in command mode
  const char* RecordName;             // the product name kept; nullptr: the ":GVP#" reply
  bool AnswersDateTime;               // ":GVD#" and ":GVT#"
  bool LittleEndian;                  // 16-bit values in its memory, low byte first
  std::vector<LoaderName> LoaderNames;
  PeekProbe Probe;
  int FixedMountParam; // the mount number of an Autostar II; 0: from its ":uR" value
  int UserDataPage;    // where "User Data Only" starts; -1: the command does nothing
};

// The models a link tells apart, in the order their names are tried.
struct ModelRecordTable {
  std::vector<ModelRecord> Rows;
};
const ModelRecordTable& BuiltInModels();
// The table the port identifies and dumps by: the built-in one unless the port
// was given another.
const ModelRecordTable& ModelsOf(const ScopePort& port);

// The row of a code; codes without a handbox give the row of "???".
const ModelRecord& ModelRow(int model, const ModelRecordTable& models = BuiltInModels());
// The row of the handbox identified on the port.
const ModelRecord& ScopeRow(const ScopePort& port);

bool IsAutostar497Family(int model, const ModelRecordTable& models = BuiltInModels()); // 3, 4, 5
bool IsAutostarIIFamily(int model, const ModelRecordTable& models = BuiltInModels());  // 7-10, 24
QString ModelStatusName(int model, const ModelRecordTable& models = BuiltInModels());
// The download-mode code of a model (3 -> 12, ..., 10 -> 17); others unchanged.
int DownloadModelOf(int model, const ModelRecordTable& models = BuiltInModels());
bool IsAcceptedModel(int model, const ModelRecordTable& models = BuiltInModels());
bool IsFullPageModel(int model, const ModelRecordTable& models = BuiltInModels());
QString ModelWord(int model, const ModelRecordTable& models = BuiltInModels());
bool IsLowRamUsable(int model, const ModelRecordTable& models = BuiltInModels());
BaudRaise DownloadBaudOf(int model, const ModelRecordTable& models = BuiltInModels());

// The model code for the trimmed ":GVP#" and ":GVN#" replies: 2 for no product,
// 1 for one no row names; a product that begins like a family's but whose
// version places it in none of its models gives unknownAutostar.
int ModelFromProduct(const QString& product, const QString& version, int unknownAutostar = 0,
                     const ModelRecordTable& models = BuiltInModels());

// What the loader's "T" and "V" replies say about a handbox found in download
// mode. ScopeModel -1: the model stays. A name with a version lead wins over one
// without.
struct DownloadIdent {
  QString ProductName;
  int ScopeModel;
  bool LittleEndian;
};
DownloadIdent IdentFromDownloadReplies(const QByteArray& type, const QByteArray& version,
                                       const ModelRecordTable& models = BuiltInModels());

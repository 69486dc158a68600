/*
 * Answers questions about a scope model from one table with a row per model code. The small query
 * functions find a row through ModelRow and return one of its fields, so a model's behaviour is
 * changed in the table and not in them. ModelFromProduct and IdentFromDownloadReplies go the other
 * way, from a scope's replies to a code. A port may carry its own table, which ModelsOf picks in
 * place of the built-in one.
 */
#include "protocol/Models.h"

#include "serial/SerialTrans.h"

namespace {
using F = ModelFamily;
using B = BaudRaise;
using E = DownloadEntry;

constexpr PageRange kNoRange{};
constexpr PageRange k497Range{0, -1, 0x1F};
constexpr PageRange kFullPageRange{0xE0, 0xFF, 0xFF};
constexpr PageRange kAutostarIIRange{0, -1, 0x6F};
constexpr PageRange kLongRange{0, -1, 0x7F};

constexpr PeekProbe kNoProbe{};
constexpr PeekProbe k497Probe{0x0040, "x3C37", "15415", true};
constexpr PeekProbe k497EPProbe{0x6804, "x0607", nullptr, false};
constexpr PeekProbe kAutostarIIProbe{0x0060, "x3730", "14128", false};

constexpr int kNoUserData = -1;

} // namespace

// Rows are found by Code, not by index: 24 stands in the nineteenth place. Order still matters
// where replies are matched, because the first fitting row is returned.
const ModelRecordTable& BuiltInModels() {
  // LX600 and LX850 in download mode (16, 17) are accepted by Run: a run leaves them
  // in those codes, and refusing them would make every further Run click do nothing.
  // Their dump words are the run's own. 12 to 14 keep their base model's word.
  // The loader cannot tell an LX600, LX850 or MAXMount apart: all three read alike
  // in download mode, and 15 is the download code that can be dumped and raised in
  // speed, so its row stands for the whole family.
  // clang-format off
  static const ModelRecordTable table{{
    // code, word, status name, download code, family, full page, range, run, low RAM, baud, entry,
    //   :GVP# names, name kept, :GVD#/:GVT#, little-endian, loader names, peek probe,
    //   mount number, user-data page
    {0, "", "???", 0, F::None, false, kNoRange, false, true, B::None, E::AckAfterWait,
       {}, nullptr, false, false, {}, kNoProbe, 0, kNoUserData},
    {1, "", "Unknown Meade", 1, F::None, false, kNoRange, false, true, B::None, E::AckAfterWait,
       {}, nullptr, true, false, {}, kNoProbe, 0, kNoUserData},
    {2, "", "Unknown type", 2, F::None, false, kNoRange, false, true, B::None, E::AckAfterWait,
       {}, nullptr, false, false,
       {{7, "", "Autostar 494", false}, {31, "", "Unknown Vantok", true}}, kNoProbe, 0, kNoUserData},
    {3, "497", "Autostar 495/497", 12, F::Autostar497, false, k497Range, true, true, B::None, E::Prompt,
       {{"Au", "234"}}, "497", true, false,
       {{10, "", "Autostar 495", false}, {15, "", "Autostar 497", false}}, k497Probe, 0, kNoUserData},
    {4, "497EP", "Autostar 497EP", 13, F::Autostar497, true, kFullPageRange, true, false, B::None, E::Prompt,
       {{"Au", "5"}}, "497EP", true, true,
       {{31, "5", "Autostar 497EP", true}}, k497EPProbe, 0, kNoUserData},
    {5, "Audiostar", "Audiostar", 14, F::Autostar497, true, kFullPageRange, true, false, B::None, E::PromptAfterCrLf,
       {{"Au", "A"}}, "Audiostar", true, true,
       {{31, "A", "Audiostar", true}}, k497EPProbe, 0, kNoUserData},
    {6, "", "ETX-LS", 6, F::None, false, kNoRange, false, true, B::None, E::AckAfterWait,
       {{"ETX-LS"}, {"LS"}}, nullptr, true, false, {}, kNoProbe, 0, kNoUserData},
    {7, "GPS", "LX200GPS", 15, F::AutostarII, false, kAutostarIIRange, true, true, B::None, E::Ack,
       {{"LX2001"}}, nullptr, true, false,
       {{14, "", "LX2001", false}}, kAutostarIIProbe, 0, 0x60},
    {8, "RCX", "RCX400", 15, F::AutostarII, false, kLongRange, true, true, B::None, E::Ack,
       {{"RCX400"}}, nullptr, true, false,
       {{13, "2.0i", "RCX400", false}}, kAutostarIIProbe, 0, 0x70},
    {9, "LX600", "LX600", 16, F::AutostarII, false, kAutostarIIRange, true, true, B::None, E::Ack,
       {{"LX600"}, {"LX600-16"}}, nullptr, true, false, {}, kAutostarIIProbe, 0, 0x60},
    {10, "LX850", "LX850", 17, F::AutostarII, false, kAutostarIIRange, true, true, B::None, E::Ack,
       {{"LX800"}, {"LX850"}}, nullptr, true, false, {}, kAutostarIIProbe, 225, 0x60},
    {11, "", "1697-CDS", 11, F::None, false, kNoRange, false, true, B::None, E::AckAfterWait,
       {}, nullptr, false, false, {}, kNoProbe, 0, kNoUserData},
    {12, "497", "AS 497 Dnld", 12, F::None, false, k497Range, true, true, B::None, E::AckAfterWait,
       {}, nullptr, false, false, {}, kNoProbe, 0, kNoUserData},
    {13, "497EP", "A 497EP Dnld", 13, F::None, true, kFullPageRange, true, false, B::F4, E::AckAfterWait,
       {}, nullptr, false, true, {}, kNoProbe, 0, kNoUserData},
    {14, "Audiostar", "Audiostar Dnld", 14, F::None, true, kFullPageRange, true, false, B::F4, E::AckAfterWait,
       {}, nullptr, false, true, {}, kNoProbe, 0, kNoUserData},
    {15, "ASIIdnld", "AutostarII Dnld", 15, F::None, false, kAutostarIIRange, true, true, B::GThenF, E::AckAfterWait,
       {}, nullptr, false, false,
       {{13, "", "LX600/LX850/MAXMOUNT", false}}, kNoProbe, 0, kNoUserData},
    {16, "LX600dnld", "LX600 Dnld", 16, F::None, false, kAutostarIIRange, true, true, B::None, E::AckAfterWait,
       {}, nullptr, false, false, {}, kNoProbe, 0, kNoUserData},
    {17, "LX850dnld", "LX850 Dnld", 17, F::None, false, kAutostarIIRange, true, true, B::GThenF, E::AckAfterWait,
       {}, nullptr, false, false, {}, kNoProbe, 0, kNoUserData},
    {24, "MAXMOUNT", "MAXMount", 15, F::AutostarII, false, kLongRange, true, true, B::None, E::Ack,
       {{"MAXMOUNT"}}, nullptr, true, false, {}, kNoProbe, 652, kNoUserData},
  }};
  // clang-format on
  return table;
}

// A port's own table replaces the built-in one whole. Nothing is merged, so a code missing there
// gets ModelRow's unknown row even if the built-in table has it.
const ModelRecordTable& ModelsOf(const ScopePort& port) {
  return port.State.Models ? *port.State.Models : BuiltInModels();
}

// An unlisted code gets a static row with Code -1, which has no family and is not accepted for a
// run. Callers can therefore read fields without a check, and DownloadModelOf tells the case by
// the negative Code.
const ModelRecord& ModelRow(int model, const ModelRecordTable& models) {
  // clang-format off
  static const ModelRecord unknown = {-1, "", "???", -1, F::None, false, kNoRange, false, true, B::None, E::AckAfterWait,
                                    {}, nullptr, false, false, {}, kNoProbe, 0, kNoUserData};
  // clang-format on
  for (const ModelRecord& row : models.Rows)
    if (row.Code == model) return row;
  return unknown;
}

const ModelRecord& ScopeRow(const ScopePort& port) {
  return ModelRow(port.State.Scope.ScopeModel, ModelsOf(port));
}

// In the built-in table this is true for 3, 4 and 5 but false for their download codes 12 to 14,
// whose Family is None.
bool IsAutostar497Family(int model, const ModelRecordTable& models) {
  return ModelRow(model, models).Family == F::Autostar497;
}

bool IsAutostarIIFamily(int model, const ModelRecordTable& models) {
  return ModelRow(model, models).Family == F::AutostarII;
}

QString ModelStatusName(int model, const ModelRecordTable& models) {
  return QString::fromLatin1(ModelRow(model, models).StatusName);
}

// In the built-in table 3 gives 12, and 7, 8 and 24 give 15. A download code gives itself, so
// applying this twice changes nothing more. An unlisted code such as 99 comes back as it is, not
// as the unknown row's -1.
int DownloadModelOf(int model, const ModelRecordTable& models) {
  const ModelRecord& row = ModelRow(model, models);
  return row.Code < 0 ? model : row.DownloadCode;
}

bool IsAcceptedModel(int model, const ModelRecordTable& models) {
  return ModelRow(model, models).RunAccepts;
}

bool IsFullPageModel(int model, const ModelRecordTable& models) {
  return ModelRow(model, models).FullPage;
}

QString ModelWord(int model, const ModelRecordTable& models) {
  return QString::fromLatin1(ModelRow(model, models).Word);
}

// In the built-in table only the full-page models 4, 5, 13 and 14 give false; an unlisted code
// counts as usable.
bool IsLowRamUsable(int model, const ModelRecordTable& models) {
  return ModelRow(model, models).LowRamUsable;
}

// The raise is stored on the download rows, so the download code must be passed: 7 gives None,
// while DownloadModelOf(7) is 15, which gives GThenF.
BaudRaise DownloadBaudOf(int model, const ModelRecordTable& models) {
  return ModelRow(model, models).DownloadBaud;
}

// Names with VersionLeads match the beginning of the product and are tried first; the others must
// match whole. Product "Autostar" with version "43Eg" begins with "Au" and has the lead 4, found
// in "234", so the model is 3; version "A4S4" gives 5.
int ModelFromProduct(const QString& product, const QString& version, int unknownAutostar,
                     const ModelRecordTable& models) {
  if (product.isEmpty()) return kModelUnknownType;
  // A family's product name comes first, and its version decides the model.
  const QChar lead = version.isEmpty() ? QChar() : version.at(0);
  bool familySeen = false;
  for (const ModelRecord& row : models.Rows)
    for (const ProductReply& name : row.Products) {
      if (!name.VersionLeads || !product.startsWith(QLatin1String(name.Product))) continue;
      familySeen = true;
      if (!lead.isNull() && QLatin1String(name.VersionLeads).contains(lead)) return row.Code;
    }
  // A family product stops here when its version is empty or fits no row, so it is not reported as
  // kModelUnknownMeade.
  if (familySeen) return unknownAutostar;
  for (const ModelRecord& row : models.Rows)
    for (const ProductReply& name : row.Products)
      if (!name.VersionLeads && product == QLatin1String(name.Product)) return row.Code;
  return kModelUnknownMeade;
}

// Loaders can share a type byte, and then the version's beginning tells them apart: in the
// built-in table type 31 gives 13 for "5", 14 for "A" and 2 for anything else. The code returned
// is the row's DownloadCode, not its Code.
DownloadIdent IdentFromDownloadReplies(const QByteArray& type, const QByteArray& version,
                                       const ModelRecordTable& models) {
  // The cast keeps bytes from 0x80 up positive where char is signed. An empty reply becomes 0, a
  // type that no built-in entry uses.
  const int t = type.isEmpty() ? 0 : static_cast<uchar>(type.at(0));
  // Names with a version lead go first. An empty lead fits every version, so in table order alone
  // row 2's entry for type 31 would hide those of rows 4 and 5.
  for (const bool withLead : {true, false})
    for (const ModelRecord& row : models.Rows)
      for (const LoaderName& name : row.LoaderNames)
        if (name.Type == t && (*name.VersionLead != 0) == withLead &&
            version.startsWith(name.VersionLead))
          return {name.ProductName, row.DownloadCode, name.LittleEndian};
  // No built-in row has the code -1, so it marks a loader that matched nothing.
  return {"Unknown", -1, false};
}

/*
 * Holds the built-in table of handbox models and finds entries by key. The table is a
 * function-local static, built on the first call and shared from then on, so pointers into it stay
 * good while the program runs. A caller may pass a table of its own; a pointer found there lasts
 * only as long as that vector is neither changed nor destroyed.
 */
#include "SimModels.h"

namespace {
constexpr SimEot P = SimEot::Prompt;
constexpr SimEot C = SimEot::CrLfPrompt;
constexpr SimEot S = SimEot::Silent;
constexpr SimEot N = SimEot::Ignored;
} // namespace

// Rows are filled by position, so a new SimModel field needs its column at the same place. The
// rows stop before WordAddress and Word, which keep their defaults of -1 and 0.
const std::vector<SimModel>& SimModels() {
  // clang-format off
  static const std::vector<SimModel> models = {
  // key         product     version date           time        d/t   mode type  dlver    eot ext std  LE     G      F      F4     ASII
  {"494",       "Autostar", "13Ea", "Jan 15 2001", "09:12:30", false, 'A',  7, nullptr, P,  0,  0, false, false, false, false, false},
  {"495",       "Autostar", "30Eb", "Sep 10 2003", "14:02:11", true,  'A', 10, nullptr, P, -2,  1, false, false, false, false, false},
  {"497",       "Autostar", "43Eg", "Apr 03 2007", "10:21:04", true,  'A', 15, nullptr, P, -2,  1, false, false, false, false, false},
  {"497ep",     "Autostar", "5CE2", "Dec 01 2009", "16:45:20", true,  'A', 31, nullptr, P,  1,  1, true,  false, false, true,  false},
  {"audiostar", "Autostar", "A4S4", "Apr 26 2019", "11:30:00", true,  'A', 31, nullptr, C,  1,  1, true,  false, false, true,  false},
  {"lx200gps",  "LX2001",   "4.2g", "Sep 27 2006", "13:55:41", true,  'A', 14, nullptr, S,  1,  1, false, true,  true,  false, true},
  {"rcx400",    "RCX400",   "2.2i", "Apr 03 2007", "08:17:36", true,  'A', 13, "2.0i",  S,  1,  1, false, true,  true,  false, true},
  {"lx600",     "LX600",    "1.1i", "Jul 18 2019", "15:04:09", true,  'A', 13, nullptr, S,  1,  1, false, true,  true,  false, true},
  {"lx850",     "LX850",    "1.1i", "Jul 26 2019", "12:40:58", true,  'A', 13, nullptr, S,  1,  1, false, true,  true,  false, true},
  {"maxmount",  "MAXMOUNT", "1.7j", "Nov 05 2010", "17:22:13", true,  'A', 13, nullptr, S,  1,  1, false, true,  true,  false, true},
  {"etx-ls",    "ETX-LS",   "1.2c", "Mar 25 2011", "10:10:10", true,  'A', -1, nullptr, N,  0,  0, false, false, false, false, false},
  {"1697cds",   "1697CDS",  "1.0a", "",            "",         false, 'G', -1, nullptr, N,  0,  0, false, false, false, false, false},
  {"unknown",   "LX200",    "1.0a", "Jan 01 2000", "12:00:00", true,  'A', -1, nullptr, N,  0,  0, false, false, false, false, false},
  };
  // clang-format on
  return models;
}

// The key is trimmed and lower-cased, so " 497EP " finds "497ep"; a table's own keys must be lower
// case to match.
const SimModel* FindSimModel(const QString& key, const std::vector<SimModel>& models) {
  const QString k = key.trimmed().toLower();
  for (const SimModel& m : models)
    if (k == QLatin1String(m.Key)) return &m;
  // Forgiving spellings for the command line.
  if (k == "1697-cds") return FindSimModel("1697cds", models);
  // The key passed on is itself no alias, so the recursion ends after one step, with nullptr if
  // the given table lacks that model.
  if (k == "etxls") return FindSimModel("etx-ls", models);
  if (k == "497-ep") return FindSimModel("497ep", models);
  return nullptr;
}

QStringList SimModelKeys(const std::vector<SimModel>& models) {
  QStringList keys;
  for (const SimModel& m : models)
    keys << QLatin1String(m.Key);
  return keys;
}

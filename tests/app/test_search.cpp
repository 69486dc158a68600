// The port search against simulated handboxes and silent ports over ptys.
#include "ResidentMemory.h"
#include "app/test_search_fixture.h"

#include "protocol/ScopeModes.h"

#include "widgets/MemoForm.h"

#include "platform/PtyPeer.h"
#include "platform/RoundingDriverPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <sys/file.h>
#include <thread>

namespace {

// The plain tests of the search. The suites with parameters further down derive from the same
// fixture under names of their own.
class SearchTest : public SearchFixture {};

TEST_F(SearchTest, AutoDetectFindsHandboxOnOnlyPortInFirstPass) {
  AddSim(3);
  StartUp(true);

  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_TRUE(Port->State.PortValid);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 3);
  EXPECT_FALSE(Port->State.DetectBusy);
  EXPECT_EQ(Port->ComNumber(), 3);
  EXPECT_EQ(Port->Baud(), 9600);
  const QString caption = Item(3)->text();
  EXPECT_EQ(LogWith("Try-:"), QStringList{AsLogged("Try-:" + caption)});
  // The count covers every kind of baud test, so together with the next line it proves that one
  // try at the current rate was enough.
  EXPECT_EQ(LogWith("---Test ").size(), 1);
  EXPECT_EQ(LogWith("---Test Current Baud--- on COM3").size(), 1);
  EXPECT_EQ(LogWith(caption + " selected. Scope found").size(), 1);
  // The search validates the mount once it has found the handbox; a second entry would mean that
  // the same questions were asked twice.
  EXPECT_EQ(LogWith("Validate mount").size(), 1);
  EXPECT_EQ(LogWith("At least 1 valid Free com Port found").size(), 1);
  EXPECT_EQ(LogWith("---AutoDetect Starting--- ").size(), 1);
  EXPECT_TRUE(LogWith("No Scope found").isEmpty());
  EXPECT_TRUE(Port->State.SkipNextValidate);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
}

TEST_F(SearchTest, AutoDetectTriesFirstPortThenFindsSecondAt9600) {
  SilentLine silent(PortsDir(), 1);
  AddSim(2);
  StartUp(true);

  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->ComNumber(), 2);
  EXPECT_EQ(Port->Baud(), 9600);
  const QString first = Item(1)->text();
  const QString second = Item(2)->text();
  // The search runs in passes: the first port at its current rate, then every port at 9600, then
  // every port at all rates. COM1 is therefore tried twice before COM2 gets its turn, and the last
  // pass is not reached.
  EXPECT_EQ(LogWith("Try-:"), (QStringList{AsLogged("Try-:" + first), AsLogged("Try-:" + first),
                                           AsLogged("Try-:" + second)}));
  EXPECT_EQ(LogWith("---Test "),
            (QStringList{"---Test Current Baud--- on COM1", "---Test 9600 Baud--- on COM1",
                         "---Test 9600 Baud--- on COM2"}));
  EXPECT_EQ(LogWith(second + " selected. Scope found").size(), 1);
}

// A COM link to something that is no serial port is offered disabled and never
// tried; the handbox behind it is still found.
TEST_F(SearchTest, AutoDetectPassesOverALinkThatIsNoSerialPort) {
  ASSERT_TRUE(QFile::link("/dev/null", PortsDir() + "/COM1"));
  AddSim(2);
  StartUp(true);

  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->ComNumber(), 2);
  ASSERT_NE(Item(1), nullptr);
  // The entry stays in the menu, so the user can see that the link exists.
  EXPECT_FALSE(Item(1)->isEnabled());
  // The disabled COM1 does not count as the first port. COM2 takes its place and is found in the
  // first pass with a single try.
  EXPECT_EQ(LogWith("Try-:").size(), 1);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
  EXPECT_TRUE(Dialogs.filter("Error grabbing Port").isEmpty());
}

// A port that another program takes after the port list was built fails to
// open when its turn comes: the reason is logged and the search goes on.
TEST_F(SearchTest, PortTakenDuringTheSearchIsLoggedAndSkipped) {
  SilentLine silent(PortsDir(), 1);
  PtyPeer taken(PortsDir(), 2);
  ASSERT_TRUE(taken.Ok());
  AddSim(3);
  // The search runs no event loop: another thread takes COM2 once the search
  // first talks to COM1, long after the port list was made.
  std::atomic<int> holder{-1};
  // Lets the thread end if the search finishes without sending anything to COM1; otherwise the
  // join below would wait forever.
  std::atomic<bool> searchOver{false};
  const QByteArray takenPath = taken.SlavePath.toLocal8Bit();
  std::thread grab([&] {
    while (!searchOver && silent.Received().isEmpty())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // holder is still -1 on this path, so the assertion after the join reports that COM2 was never
    // taken.
    if (searchOver) return;
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test, and O_NONBLOCK
    // keeps the open from waiting.
    const int fd = ::open(takenPath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // The exclusive lock is what marks the port as in use. It lasts as long as the descriptor is
    // open, so the descriptor is closed only after the search.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "no lock";
    holder = fd;
  });
  StartUp(true);
  // Set before the join, because the thread's loop may still be waiting for it.
  searchOver = true;
  grab.join();
  ASSERT_GE(holder, 0);
  ::close(holder);

  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->ComNumber(), 3);
  EXPECT_EQ(
      LogWith("Try-:"),
      (QStringList{AsLogged("Try-:" + Item(1)->text()), AsLogged("Try-:" + Item(1)->text()),
                   AsLogged("Try-:" + Item(2)->text()), AsLogged("Try-:" + Item(3)->text())}));
  const QStringList skipped = LogWith("*** Error *** COM2");
  ASSERT_EQ(skipped.size(), 1);
  EXPECT_TRUE(skipped[0].contains("in use by another program, port skipped"))
      << skipped[0].toStdString();
  // In the log between the two tries, not lost with the port that failed.
  const QStringList lines = LogLines();
  const qsizetype at = lines.indexOf(skipped[0]);
  // Covers both a missing line, where indexOf gives -1, and a first line, which would have nothing
  // before it to compare.
  ASSERT_GT(at, 0);
  EXPECT_EQ(lines[at - 1], AsLogged("Try-:" + Item(2)->text()));
  EXPECT_EQ(lines[at + 1], AsLogged("Try-:" + Item(3)->text()));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
}

TEST_F(SearchTest, AutoDetectFindsHandboxAt19200InLastPassAndKeepsThatRate) {
  SimConfig config;
  config.Baud = 19200;
  AddSim(1, config);
  // The port starts at a rate the handbox does not use, so the current-rate pass and the 9600 pass
  // must both fail.
  ASSERT_EQ(Port->Baud(), 9600);
  StartUp(true);

  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->Baud(), 19200);
  EXPECT_EQ(Port->State.PortBaud, 19200);
  // One port and three passes give three tries.
  EXPECT_EQ(LogWith("Try-:").size(), 3);
  // The last pass goes from the fastest rate down and stops at the first one that answers, so
  // nothing below 19200 is tested.
  EXPECT_EQ(LogWith("Test Baud : "),
            (QStringList{"Test Baud : 115200", "Test Baud : 57600", "Test Baud : 38400",
                         "Test Baud : 28800", "Test Baud : 19200"}));
}

// A driver that puts 19200 on the line when asked for 38400: the handbox
// answers there, but it is not found at a rate the line does not run at, and
// the rate leaves the baud menu.
TEST_F(SearchTest, RateTheDriverDoesNotSetFindsNoHandboxAndLeavesTheMenu) {
  auto port = std::make_unique<RoundingDriverPort<ScopePort>>();
  // The substitution has to be set before UsePort takes over the object, since port is empty after
  // the move.
  port->Substitutes = {{38400, 19200}};
  UsePort(std::move(port));
  SimConfig config;
  config.Model = "lx200gps";
  config.Baud = 19200;
  AddSim(1, config);
  StartUp(true);

  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->Baud(), 19200);
  // 38400 is tried and then passed over. The line really runs at 19200 at that moment, so without
  // a check of the rate that was set, the handbox would be reported at 38400.
  EXPECT_EQ(LogWith("Test Baud : "),
            (QStringList{"Test Baud : 115200", "Test Baud : 57600", "Test Baud : 38400",
                         "Test Baud : 28800", "Test Baud : 19200"}));
  EXPECT_EQ(LogWith("*** Warning *** COM1 (").size(), 1);
  EXPECT_EQ(LogWith("asked for 38400 Baud, the driver set 19200 Baud").size(), 1);
  EXPECT_TRUE(LogWith("Scope found at 38400").isEmpty());
  // Gathers the rates that can still be chosen; separators carry no rate and are left out.
  QStringList enabled;
  for (QAction* a : BaudMenuW->actions())
    if (!a->isSeparator() && a->isEnabled()) enabled << a->text();
  EXPECT_FALSE(enabled.contains("38400"));
  EXPECT_TRUE(enabled.contains("19200") && enabled.contains("57600"))
      << enabled.join(" ").toStdString();
  // Only the refused rate is lost. The limit is not lowered to it, so the faster rates remain
  // available.
  EXPECT_GT(Port->State.MaxPortBaud, 38400);
}

TEST_F(SearchTest, StartUpWithoutAutoDetectSelectsFirstPortAndSendsNothing) {
  HandboxSim& sim = AddSim(1);
  StartUp(false);

  // A valid port and a found handbox are separate states: the port is open and usable although
  // nobody has asked what is behind it.
  EXPECT_TRUE(Port->State.PortValid);
  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_TRUE(Port->Open());
  EXPECT_EQ(Port->ComNumber(), 1);
  EXPECT_TRUE(sim.Received().isEmpty()) << sim.Received().toHex().toStdString();
  EXPECT_EQ(LogWith("---No AutoDetect--- ").size(), 1);
  EXPECT_EQ(LogWith("Port Default to-:"),
            QStringList{AsLogged("Port Default to-:" + Item(1)->text())});
  EXPECT_TRUE(LogWith("No Scope found").isEmpty());
  EXPECT_TRUE(LogWith(" selected.").isEmpty());
  // The status tells a port that was not searched apart from one where a search found nothing.
  EXPECT_TRUE(BuildStatusText(*Port, false).endsWith(" baud. No checks done yet"));
}

TEST_F(SearchTest, AutoDetectWithoutHandboxFallsBackToFirstFreePort) {
  SilentLine one(PortsDir(), 1);
  SilentLine two(PortsDir(), 2);
  StartUp(true);

  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_TRUE(Port->State.PortValid);
  // The search ended on COM2, so the return to COM1 is a deliberate step after the last pass.
  EXPECT_EQ(Port->ComNumber(), 1);
  EXPECT_EQ(Port->Baud(), 9600); // the all-rates pass puts each port back
  // One try for the first port at its current rate, two at 9600 and two at all rates.
  EXPECT_EQ(LogWith("Try-:").size(), 5);
  EXPECT_EQ(LogWith("No Scope found").size(), 1);
  EXPECT_EQ(LogWith("Port Default to-:"),
            QStringList{AsLogged("Port Default to-:" + Item(1)->text())});
  EXPECT_TRUE(LogWith(" selected.").isEmpty());
  EXPECT_TRUE(Dialogs.contains("Flash: All requested Bauds tried on COM2, no scope found"));
  EXPECT_EQ(Port->State.Scope.ScopeModel, 0);
}

TEST_F(SearchTest, AutoDetectWithNoPortsSaysSo) {
  StartUp(true);

  EXPECT_FALSE(Port->State.PortValid);
  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_TRUE(Dialogs.contains(
      "Show: No Free Com ports found on this machine\rNo logging will be carried out"));
  EXPECT_EQ(BuildStatusText(*Port, true), "No valid COM ports found");
  EXPECT_NE(Item(999), nullptr); // the menu is built all the same
}

// A port that floods a mode letter is no handbox: the search moves on within
// seconds to the handbox behind the next port, and the memory stays flat.
TEST_F(SearchTest, APortThatFloodsAModeLetterCostsSecondsAndTheNextPortIsTried) {
  // 'A' is also what a handbox in AltAz mode answers, so a single byte of the flood looks like a
  // good reply. What gives the port away is that it sends without being asked.
  FloodLine flood(PortsDir(), 1, 'A');
  ASSERT_TRUE(flood.Ok());
  AddSim(2);
  // Taken after the ports are set up, so that the growth measured below belongs to the search.
  const qint64 before = ResidentBytes();
  QElapsedTimer clock;
  clock.start();
  StartUp(true);

  EXPECT_LT(clock.elapsed(), 10000);
  // 64 << 20 is 64 MiB, or 67108864 bytes: room for normal use, but not for a buffer that keeps
  // collecting the flood.
  EXPECT_LT(ResidentBytes() - before, 64 << 20) << "resident memory grew";
  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->ComNumber(), 2);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 3);
  EXPECT_EQ(LogWith("COM1 sends without being asked").size(), 2) << "once in each pass";
  EXPECT_TRUE(Dialogs.filter("Show:").isEmpty()) << Dialogs.join("|").toStdString();
}

// Handboxes that answer in a state the user must be told about.
struct WarningCase {
  const char* Name;
  std::function<void(SimConfig&)> Setup;
  bool Download;
  bool Parked;
  // Without the "Show: " that the test puts in front. The log wording differs from the message,
  // with a dash after "Warning", so it has a field of its own.
  QString Message;
  QString LogLine;
};
// GoogleTest finds this by the type of its argument, so it has to stay in the same namespace as
// the struct. Without it a failure would print the raw bytes of the case.
void PrintTo(const WarningCase& c, std::ostream* os) {
  *os << c.Name;
}

// SearchFixture already brings the GoogleTest base class, so only the parameter interface is added
// here.
class SearchWarningTest : public SearchFixture,
                          public ::testing::WithParamInterface<WarningCase> {};

TEST_P(SearchWarningTest, FoundHandboxInSpecialState) {
  SimConfig config;
  GetParam().Setup(config);
  AddSim(1, config);
  StartUp(true);

  ASSERT_TRUE(Port->State.ScopeFound);
  // Both flags are checked in both cases, so a parked handbox must not also pass for one in
  // download mode, nor the other way round.
  EXPECT_EQ(Port->State.InDownloadMode, GetParam().Download);
  EXPECT_EQ(Port->State.IsParked, GetParam().Parked);
  EXPECT_TRUE(Dialogs.contains("Show: " + GetParam().Message)) << Dialogs.join("|").toStdString();
  EXPECT_EQ(LogWith(GetParam().LogLine).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    States, SearchWarningTest,
    ::testing::Values(WarningCase{"Download", [](SimConfig& c) { c.StartInDownloadMode = true; },
                                  true, false,
                                  "Warning, Autostar 497 found but it is in download mode",
                                  "Warning - Autostar 497 found but already in download mode"},
                      WarningCase{"Parked", [](SimConfig& c) { c.Parked = true; }, false, true,
                                  "Warning, Parked Scope detected, model unknown",
                                  "Warning - Parked Scope detected, model unknown"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SearchTest, CheckForScopesToggleReselectsCurrentPortWithoutSending) {
  HandboxSim& sim = AddSim(1);
  StartUp(false);
  ASSERT_TRUE(Menus.CheckForScopesItem()->isChecked());
  // Also empties the record of received bytes, so the check below sees only what the toggle
  // causes.
  sim.ClearCounters();

  // Choosing the toggle does two things: it flips the check mark and then selects the current port
  // again by the new setting. With the mark gone, that selection must send nothing.
  OnSelectPort(Item(997));

  EXPECT_FALSE(Menus.CheckForScopesItem()->isChecked());
  EXPECT_TRUE(sim.Received().isEmpty()) << sim.Received().toHex().toStdString();
  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_EQ(LogWith("Manual Port Change Starting ").size(), 1);
  const QStringList selected = LogWith(" selected.");
  ASSERT_EQ(selected.size(), 1);
  EXPECT_TRUE(selected[0].endsWith(AsLogged(Item(1)->text() + " selected.")))
      << selected[0].toStdString();

  // Checked again, the same command searches the port.
  OnSelectPort(Item(997));
  EXPECT_TRUE(Menus.CheckForScopesItem()->isChecked());
  EXPECT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(LogWith(Item(1)->text() + " selected. Scope found").size(), 1);
}

// A manual port change tries 9600 first, then every other rate.
struct ManualCase {
  const char* Name;
  int SimBaud; // 0: a silent port
  bool Found;
  // A search that fails puts the port back to 9600, so the silent case does not end at the last
  // rate tried.
  int EndBaud;
  // Begins with a space because it follows directly after " selected.".
  QString LogEnd;
};
void PrintTo(const ManualCase& c, std::ostream* os) {
  *os << c.Name;
}

class ManualChangeTest : public SearchFixture, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualChangeTest, SearchesNewPort) {
  AddSim(1);
  // Declared outside the branch so that the silent port lives until the end of the test; inside,
  // it would be gone before the search.
  std::unique_ptr<SilentLine> silent;
  if (GetParam().SimBaud) {
    SimConfig config;
    config.Baud = GetParam().SimBaud;
    AddSim(2, config);
  } else {
    silent = std::make_unique<SilentLine>(PortsDir(), 2);
  }
  StartUp(false);
  ASSERT_EQ(Port->ComNumber(), 1);

  OnSelectPort(Item(2));

  EXPECT_EQ(Port->ComNumber(), 2);
  EXPECT_EQ(Port->State.ScopeFound, GetParam().Found);
  EXPECT_EQ(Port->Baud(), GetParam().EndBaud);
  // value() gives an empty string for a missing entry, so a search that stops early fails the
  // comparison and not the index. A handbox at 4800 misses the 9600 test and is found in the
  // second one.
  EXPECT_EQ(LogWith("---Test ").value(0), "---Test 9600 Baud--- on COM2");
  EXPECT_EQ(LogWith("---Test ").value(1), "---Test All Bauds--- on COM2");
  EXPECT_EQ(LogWith(Item(2)->text() + " selected." + GetParam().LogEnd).size(), 1);
  EXPECT_EQ(Dialogs.contains("Flash: All requested Bauds tried on COM2, no scope found"),
            !GetParam().Found);
}

INSTANTIATE_TEST_SUITE_P(Ports, ManualChangeTest,
                         ::testing::Values(ManualCase{"At4800", 4800, true, 4800, " Scope found"},
                                           ManualCase{"Silent", 0, false, 9600,
                                                      " No scope found on this port"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SearchTest, NoneClosesPortAndResetsConnection) {
  AddSim(1);
  StartUp(true);
  ASSERT_TRUE(Port->State.ScopeFound);

  OnSelectPort(Item(-1));

  EXPECT_FALSE(Port->Open());
  EXPECT_FALSE(Port->State.ScopeFound);
  EXPECT_FALSE(Port->State.DetectBusy);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 0);
  EXPECT_EQ(BuildStatusText(*Port, true), "No COM port selected");
}

// The Baud Check command: one try at the current rate, no progress box.
struct BaudCheckCase {
  const char* Name;
  std::function<void(SimConfig&)> Setup; // null: a silent port
  // The rate at which the handbox answered, or -1 when none was recognised.
  int Result;
  // The mode letter received, or a space when nothing came.
  QChar Letter;
};
void PrintTo(const BaudCheckCase& c, std::ostream* os) {
  *os << c.Name;
}

class BaudCheckTest : public SearchFixture, public ::testing::WithParamInterface<BaudCheckCase> {};

TEST_P(BaudCheckTest, TestsCurrentRate) {
  std::unique_ptr<SilentLine> silent;
  // An empty std::function tests as false, which selects the silent port.
  if (GetParam().Setup) {
    SimConfig config;
    GetParam().Setup(config);
    AddSim(1, config);
  } else {
    silent = std::make_unique<SilentLine>(PortsDir(), 1);
  }
  StartUp(false);
  // Drops anything shown during start-up, because the checks below compare the whole list.
  Dialogs.clear();

  // No case expects 'x', so the comparison also proves that TestBauds sets the letter when there
  // is no reply.
  QChar letter = 'x';
  EXPECT_EQ(TestBauds(*Port, Menus, nullptr, letter, 1), GetParam().Result);
  EXPECT_EQ(letter, GetParam().Letter);
  if (GetParam().Result == -1) {
    EXPECT_TRUE(Dialogs.isEmpty()) << Dialogs.join("|").toStdString();
  } else {
    EXPECT_EQ(Dialogs, QStringList{"Flash: Scope found on COM1 at 9600 Baud "});
  }
  EXPECT_EQ(LogWith("---Test Current Baud--- on COM1").size(), 1);
}

// A reply alone is not enough: '?' is handed back as the letter, but the result is still -1. The
// silent port gives -1 too, and only the letter tells the two apart.
INSTANTIATE_TEST_SUITE_P(
    Replies, BaudCheckTest,
    ::testing::Values(
        BaudCheckCase{"AltAz", [](SimConfig&) {}, 9600, 'A'},
        BaudCheckCase{"Land", [](SimConfig& c) { c.ModeLetter = 'L'; }, 9600, 'L'},
        BaudCheckCase{"Factory", [](SimConfig& c) { c.FactoryMode = true; }, 9600, 'B'},
        BaudCheckCase{"Parked", [](SimConfig& c) { c.Parked = true; }, 9600, 'I'},
        BaudCheckCase{"QuestionMark", [](SimConfig& c) { c.ModeLetter = '?'; }, -1, '?'},
        BaudCheckCase{"Silent", nullptr, -1, ' '}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(SearchTest, GarbageDuringSearchNeitherHangsNorCrashesAndNextSearchWorks) {
  SimConfig config;
  config.Baud = 19200;
  config.GarbageAtWrongBaud = true;
  config.AnswerGarbage = true;
  HandboxSim& sim = AddSim(1, config);
  StartUp(true);

  EXPECT_FALSE(Port->State.DetectBusy);
  EXPECT_FALSE(Port->State.ScopeFound);
  // One report is accepted, but the same trouble must not be reported again for every rate and
  // pass.
  EXPECT_LE(Errors.size(), 1) << Errors.join("|").toStdString();

  // The simulated handbox keeps running and only its answers become readable, so the second search
  // has to recover on the same port.
  sim.Update([](SimConfig& c) {
    c.GarbageAtWrongBaud = false;
    c.AnswerGarbage = false;
  });
  // Forgets what the garbage caused, so the last check speaks only for the second search.
  Errors.clear();
  OnSelectPort(Menus.AutoDetectItem());

  ASSERT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->State.Scope.ScopeModel, 3);
  EXPECT_EQ(Port->Baud(), 19200);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
}

TEST_F(SearchTest, RepeatedFailureIsReportedOnceAndReleasesBusyState) {
  AddSim(1);
  SilentLine gone(PortsDir(), 2);
  StartUp(false);
  QAction* item = Item(2);
  ASSERT_NE(item, nullptr);
  // Unplugged only after the menu was built and the entry looked up, so the command still names a
  // port that is no longer there.
  gone.Unplug();

  QString selection;
  // The command counts as handled even though its port could not be used.
  EXPECT_TRUE(ChooseScopeSource(item, *Port, Menus, selection));

  EXPECT_EQ(Errors.size(), 1) << Errors.join("|").toStdString();
  EXPECT_FALSE(Port->State.DetectBusy);
  // An override cursor left behind would cover the whole application, so it has to be taken back
  // on the failure path too.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // The next command works.
  Errors.clear();
  OnSelectPort(Menus.AutoDetectItem());
  EXPECT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->ComNumber(), 1);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
}

TEST_F(SearchTest, PortDetailsShowsReportAndLeavesConnectionAlone) {
  HandboxSim& sim = AddSim(1);
  StartUp(true);
  ASSERT_TRUE(Port->State.ScopeFound);
  const int model = Port->State.Scope.ScopeModel;
  sim.ClearCounters();

  QString title;
  int columns = 0;
  QTimer poll;
  // The report waits for the user to close it, so a timer has to do that while the command is
  // still running. It looks for the form as the modal window first and then as the active one.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* form = qobject_cast<MemoForm*>(QApplication::activeModalWidget());
    if (!form) form = qobject_cast<MemoForm*>(QApplication::activeWindow());
    // Not there yet or not shown yet: the timer keeps running and looks again at the next tick.
    if (!form || !form->isVisible()) return;
    poll.stop();
    // The title and the columns are copied before the form is closed, so the checks below do not
    // depend on it still existing.
    title = form->windowTitle();
    columns = form->DataList()->columnCount();
    form->close();
  });
  poll.start(20);
  QString selection;
  ChooseOnWorker(Item(500), selection);

  EXPECT_EQ(title, "\"COM\" Port properties");
  // "No" and "Desc" are always there; port columns come on top of them.
  EXPECT_GE(columns, 2);
  EXPECT_TRUE(Port->State.ScopeFound);
  EXPECT_EQ(Port->State.Scope.ScopeModel, model);
  EXPECT_TRUE(Port->Open());
  // The report may read the settings of the port in use, but it must not send the handbox a single
  // byte.
  EXPECT_TRUE(sim.Received().isEmpty());
}

} // namespace

#pragma once
// What the port search needs of the window: the two menus, the port object with
// its events and recovery, simulated handboxes and silent ports over ptys.
#include "LogEntries.h"
#include "SilentLine.h"
#include "SimStart.h"
#include "TestSupport.h"
#include "app/PortMenus.h"
#include "app/ScopeSearch.h"
#include "engine/PortWorker.h"
#include "protocol/ScopeRecovery.h"
#include "protocol/ScopeState.h"
#include "serial/COMPorts.h"
#include "serial/CommLog.h"
#include "serial/SerialTrans.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <memory>
#include <vector>

class SearchFixture : public QuillmawTest {
protected:
  void SetUp() override {
    QuillmawTest::SetUp();
    UsePort(std::make_unique<ScopePort>());
    Menus.SetSelectPort([this](QAction* item) {
      HookCalls << (item && item == Menus.AutoDetectItem() ? "AutoDetect" : "other");
      OnSelectPort(item);
    });
  }

  void TearDown() override {
    Port->SetOpen(false);
    Port.reset();
    Sims.clear();
    while (QApplication::overrideCursor())
      QApplication::restoreOverrideCursor();
    QuillmawTest::TearDown();
  }

  // The search's port object, as the window sets it up.
  void UsePort(std::unique_ptr<ScopePort> port) {
    Port = std::move(port);
    Port->SetTimings(Timings);
    Port->SetEvents(&LinkEvents);
    InitPort(*Port, "Harvix");
    Port->LogMemo = &Memo;
    BindPortEvents(*Port);
  }

  // A command whose windows wait for their answer (the port report, "Temp Free"),
  // on a worker as the window runs it; the window's loop runs until its end.
  bool ChooseOnWorker(QAction* item, QString& selection) {
    PortWorker worker;
    bool chosen = false;
    bool done = false;
    worker.Start([&] { chosen = ChooseScopeSource(item, *Port, Menus, selection); },
                 [&](const QString& failure) {
                   EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
                   done = true;
                 });
    EXPECT_TRUE(PumpUntil([&] { return done; }, 60000));
    return chosen;
  }

  // The window's OnSelectPort, as far as the search needs it.
  void OnSelectPort(QAction* item) {
    QString selection;
    if (!ChooseScopeSource(item, *Port, Menus, selection)) return;
    Port->State.DetectBusy = false;
    Port->State.SkipAutoDetect = false;
    RefreshLog(*Port);
  }

  // The start-up selection with the "Scope Sources" item itself.
  void StartUp(bool autoDetect) {
    Port->State.SkipAutoDetect = !autoDetect;
    OnSelectPort(PortMenuW->menuAction());
  }

  HandboxSim& AddSim(int com, SimConfig config = SimConfig()) {
    config.ComNumber = com;
    Sims.emplace_back();
    EXPECT_TRUE(StartHandbox(Sims.back(), config, PortsDir()));
    return *Sims.back();
  }

  QAction* Item(int tag) const {
    for (QAction* a : PortMenuW->actions())
      if (ItemTag(a) == tag) return a;
    return nullptr;
  }

  // The program's own log lines ("User" entries), each put back together from
  // its wrapped continuation lines.
  QStringList LogLines() {
    RefreshLog(*Port);
    return UserTexts(Memo.Lines());
  }
  // Log lines that contain text (as the log shows it), in order.
  QStringList LogWith(const QString& text) { return LogLines().filter(AsLogged(text)); }

  // Control characters (the tab of a port caption) read as "[09]" in the log.
  static QString AsLogged(const QString& text) {
    QString out;
    for (QChar ch : text) {
      if (ch == ' ' || (ch.unicode() > 32 && ch.unicode() < 127))
        out += ch;
      else
        out += QString("[%1]").arg(ch.unicode() & 0xFF, 2, 16, QChar('0')).toUpper();
    }
    return out;
  }

  std::unique_ptr<QMenu> PortMenuW = std::make_unique<QMenu>("Scope Sources");
  std::unique_ptr<QMenu> BaudMenuW = std::make_unique<QMenu>("Set Baud Rate");
  PortMenuSet Menus{PortMenuW.get(), BaudMenuW.get(), [this](QAction* item) { OnSelectPort(item); },
                    [](QAction*) {}};
  MenuLinkEvents LinkEvents{Menus}; // outlives Port
  std::unique_ptr<ScopePort> Port;
  FilteredLog Memo;
  std::vector<std::unique_ptr<HandboxSim>> Sims;
  QStringList HookCalls;
};

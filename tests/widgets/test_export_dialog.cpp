// The interactive export: its dialog, the save dialog, view-only files and the clipboard.
#include "PromptTest.h"
#include "platform/Guard.h"
#include "util/AppPaths.h"
#include "util/ExportTestSupport.h"
#include "widgets/ListViewExport.h"
#include "widgets/WhenModal.h"
#include "widgets/WidgetParts.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <memory>
#include <sys/stat.h>

namespace {
class ExportDialogTest : public PromptTest {
protected:
  void SetUp() override {
    PromptTest::SetUp();
    Window = std::make_unique<QWidget>();
    Window->setWindowTitle("COM Port Details");
    List = new QTreeWidget(Window.get());
    const ExportTable t = SampleTable();
    List->setHeaderLabels(t.Headers);
    for (const QStringList& row : t.Rows)
      List->addTopLevelItem(new QTreeWidgetItem(row));
    Export.ListView = List;
    Export.TempFolder = AppFolder;
    Export.ShowProgress = false;
    SetDocumentOpener([this](const QString& path) {
      Opened << path;
      return true;
    });
  }
  void TearDown() override {
    // View-only files belong to the program's run; each test is one such run.
    RemoveViewOnlyFiles();
    SetDocumentOpener({});
    PromptTest::TearDown();
  }

  // What the exports left in the folder, beside the fixture's portable marker.
  QStringList AppFiles() const {
    QStringList files = QDir(AppDir()).entryList(QDir::Files, QDir::Name);
    files.removeOne(kPortableMarkerName);
    return files;
  }
  static QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // A document is written on a thread of its own; the export ends from the loop.
  static void Finish(ListViewExport& exporter) {
    EXPECT_TRUE(PumpUntil([&] { return !exporter.Busy(); }, 5000)) << "the export did not end";
  }
  static void ExecuteAndFinish(ListViewExport& exporter) {
    exporter.Execute();
    Finish(exporter);
  }
  static QLabel* ProcessingBox() {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* label = qobject_cast<QLabel*>(w); label && label->text() == "Processing...")
        return label;
    return nullptr;
  }
  // Answers the export dialog with a format and destination, pressing Export.
  static void Choose(ExportFormat format, bool toFile) {
    WhenModal<ExportDialog>([format, toFile](ExportDialog* d) {
      FormatButtons(*d)[ExportFormats().indexOf(format)]->click();
      (toFile ? ToFileButton(*d) : ViewOnlyButton(*d))->click();
      ExportButton(*d)->click();
    });
  }

  std::unique_ptr<QWidget> Window;
  QTreeWidget* List = nullptr;
  ListViewExport Export;
  QStringList Opened;
};
} // namespace

TEST_F(ExportDialogTest, DialogOffersTheFormatsWithExcelAndViewOnlyPreselected_CancelDoesNothing) {
  bool seen = false;
  WhenModal<ExportDialog>([&](ExportDialog* d) {
    seen = true;
    EXPECT_EQ(d->windowTitle(), "Exporting DataSet");
    EXPECT_EQ(FormatsGroup(*d)->title(), " E&xport formats: ");
    QStringList captions;
    for (QRadioButton* rb : FormatButtons(*d))
      captions << rb->text();
    EXPECT_EQ(captions, QStringList({"HTML", "Microsoft Word", "Microsoft Excel", "Text",
                                     "Rich Text", "Comma-Separated Text", "Tab-Separated Text",
                                     "Data Interchange Format", "SYLK Format", "Clipboard"}));
    EXPECT_TRUE(FormatButtons(*d)[2]->isChecked());
    EXPECT_EQ(d->Format(), ExportFormat::Excel);
    EXPECT_EQ(ToFileButton(*d)->text(), "Export &to file");
    EXPECT_EQ(ViewOnlyButton(*d)->text(), "&View only");
    EXPECT_TRUE(ViewOnlyButton(*d)->isChecked());
    EXPECT_FALSE(ToFileButton(*d)->isChecked());
    EXPECT_EQ(ExportButton(*d)->text(), "&Export");
    EXPECT_EQ(CancelButton(*d)->text(), "&Cancel");
    FormatButtons(*d)[0]->click();
    CancelButton(*d)->click();
  });
  ExecuteAndFinish(Export);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(AppFiles().isEmpty());
  EXPECT_TRUE(Opened.isEmpty());
  EXPECT_TRUE(Dialogs.isEmpty());
}

// The dialog comes up with Execute returned and the thread in its one loop;
// the answer still leads to the export.
TEST_F(ExportDialogTest, TheDialogLeavesTheLoopAloneAndItsAnswerExports) {
  bool returned = false;
  int level = -1;
  WhenModal<ExportDialog>([&](ExportDialog* d) {
    level = QThread::currentThread()->loopLevel();
    EXPECT_TRUE(returned) << "Execute waited for the answer";
    FormatButtons(*d)[ExportFormats().indexOf(ExportFormat::Html)]->click();
    ExportButton(*d)->click();
  });
  Export.Execute();
  returned = true;
  Finish(Export);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(Opened.size(), 1);
}

TEST_F(ExportDialogTest, ToFileOffersTmpDumpInTheAppFolderAndWritesTheChosenFile) {
  const QString target = AppDir() + "/report.csv";
  Choose(ExportFormat::Csv, true);
  bool seen = false;
  // Queued behind the export dialog's answer.
  QTimer::singleShot(0, [&] {
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      seen = true;
      EXPECT_EQ(d->windowTitle(), "Save document");
      EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(AppDir()).canonicalPath());
      EXPECT_EQ(QFileInfo(d->selectedFiles().value(0)).fileName(), "TmpDump.csv");
      EXPECT_EQ(d->nameFilters(), QStringList({"CSV (Comma delimited) (*.csv)"}));
      EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
      // A focused name field ignores selectFile; whether it has the focus
      // depends on what earlier tests left active.
      if (QWidget* focused = d->focusWidget()) focused->clearFocus();
      d->selectFile(target);
      // Through the base: the save dialog overrides accept() protected.
      static_cast<QDialog*>(d)->accept();
    });
  });
  ExecuteAndFinish(Export);
  EXPECT_TRUE(seen);
  EXPECT_EQ(Read(target), ExportCsv(Export.Table()));
  EXPECT_EQ(AppFiles(), QStringList({"report.csv"}));
  EXPECT_TRUE(Opened.isEmpty());
}

TEST_F(ExportDialogTest, CancellingTheSaveDialogWritesNothing) {
  Choose(ExportFormat::Word, true);
  bool seen = false;
  QTimer::singleShot(0, [&] {
    WhenModal<QFileDialog>([&](QFileDialog* d) {
      seen = true;
      EXPECT_EQ(QFileInfo(d->selectedFiles().value(0)).fileName(), "TmpDump.docx");
      EXPECT_EQ(d->nameFilters(), QStringList({"Word Documents (*.docx)"}));
      d->reject();
    });
  });
  ExecuteAndFinish(Export);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(AppFiles().isEmpty());
}

TEST_F(ExportDialogTest, ViewOnlyWritesANewFileEachTimeAndOpensIt) {
  QFile existing(AppDir() + "/TmpDump.html");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("keep me");
  existing.close();
  for (int i = 0; i < 2; ++i) {
    Choose(ExportFormat::Html, false); // the preselected destination, chosen anyway
    ExecuteAndFinish(Export);
  }
  ASSERT_EQ(Opened.size(), 2);
  EXPECT_NE(Opened[0], Opened[1]);
  for (const QString& path : Opened) {
    EXPECT_EQ(QFileInfo(path).absolutePath(), AppFolder);
    EXPECT_TRUE(path.endsWith(".html"));
    EXPECT_TRUE(Read(path).contains("&lt;b&gt;&quot;x&quot;;y&lt;/b&gt;"));
  }
  EXPECT_EQ(Read(AppDir() + "/TmpDump.html"), "keep me");
  EXPECT_EQ(AppFiles().size(), 3);
  // The program's end takes its view-only files with it, and nothing else.
  EXPECT_EQ(ViewOnlyFiles(), Opened);
  RemoveViewOnlyFiles();
  EXPECT_EQ(AppFiles(), QStringList{"TmpDump.html"});
  EXPECT_TRUE(ViewOnlyFiles().isEmpty());
}

// The format chosen last is offered next time, also by a later run of the program.
TEST_F(ExportDialogTest, TheExportDialogOffersTheFormatChosenLast) {
  Export.SettingsFile = AppDir() + "/Harvix.ini";
  auto offered = [this] {
    ExportFormat seen = ExportFormat::Html;
    WhenModal<ExportDialog>([&](ExportDialog* d) {
      seen = d->Format();
      CancelButton(*d)->click();
    });
    ExecuteAndFinish(Export);
    return seen;
  };
  EXPECT_EQ(offered(), ExportFormat::Excel);
  Choose(ExportFormat::Csv, false);
  ExecuteAndFinish(Export);
  EXPECT_EQ(offered(), ExportFormat::Csv);
  ListViewExport later;
  later.ListView = List;
  later.SettingsFile = Export.SettingsFile;
  Export.SettingsFile.clear();
  EXPECT_EQ(offered(), ExportFormat::Excel); // not kept: the default
  ExportFormat seen = ExportFormat::Html;
  WhenModal<ExportDialog>([&](ExportDialog* d) {
    seen = d->Format();
    CancelButton(*d)->click();
  });
  ExecuteAndFinish(later);
  EXPECT_EQ(seen, ExportFormat::Csv);
}

TEST_F(ExportDialogTest, ViewOnlyThatNoApplicationOpensIsReportedAndKeepsTheFile) {
  SetDocumentOpener([](const QString&) { return false; });
  Choose(ExportFormat::Sylk, false);
  RunGuarded([&] { Export.Execute(); });
  Finish(Export);
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].startsWith("No application could open ")) << Errors[0].toStdString();
  ASSERT_EQ(AppFiles().size(), 1);
  EXPECT_TRUE(AppFiles()[0].endsWith(".slk"));
}

// The desktop's opener starts, but finds no program for the file: the user hears of it.
TEST_F(ExportDialogTest, ViewOnlyThatTheDesktopFindsNoProgramForIsReported) {
  QTemporaryDir bin;
  ASSERT_TRUE(bin.isValid());
  QFile opener(bin.filePath("xdg-open"));
  ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
  opener.write("#!/bin/sh\nexit 3\n"); // xdg-open: "a required tool could not be found"
  opener.close();
  ASSERT_TRUE(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
  SetDocumentOpener({});
  Choose(ExportFormat::Html, false);
  RunGuarded([&] { Export.Execute(); });
  Finish(Export);
  const bool told = PumpUntil(
      [&] { return !Dialogs.filter("No application could open " + AppFolder).isEmpty(); }, 5000);
  qputenv("PATH", path);
  EXPECT_TRUE(told) << Dialogs.join("|").toStdString();
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("|").toStdString();
}

// The window goes on while a document is written: the box shows, the export's
// end comes from the loop, and another export meanwhile asks nothing.
TEST_F(ExportDialogTest, ADocumentIsWrittenWhileTheLoopGoesOnAndASecondExportWaitsForIt) {
  Export.ShowProgress = true;
  Choose(ExportFormat::Html, false);
  Export.Execute();
  // The writing starts once the dialog's answer comes from the loop.
  PumpUntil([] { return ProcessingBox() != nullptr; }, 5000);
  const QPointer<QLabel> box = ProcessingBox();
  ASSERT_TRUE(box && box->isVisible());
  EXPECT_TRUE(Opened.isEmpty()) << "ended before the loop ran";

  bool asked = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<ExportDialog*>(QApplication::activeModalWidget())) {
      asked = true;
      CancelButton(*d)->click();
    }
  });
  answer.start(5);
  Export.Execute();
  PumpUntil([&] { return asked; }, 100);
  answer.stop();
  EXPECT_FALSE(asked);

  Finish(Export);
  ASSERT_EQ(Opened.size(), 1);
  EXPECT_TRUE(Read(Opened[0]).contains("&lt;b&gt;&quot;x&quot;;y&lt;/b&gt;"));
  EXPECT_TRUE(!box || !box->isVisible());
  EXPECT_EQ(AppFiles().size(), 1);
}

TEST_F(ExportDialogTest, ClipboardGetsTheTableAndTheUserIsTold) {
  QApplication::clipboard()->setText("old");
  Choose(ExportFormat::Clipboard, true);
  ExecuteAndFinish(Export);
  EXPECT_EQ(QApplication::clipboard()->text(), ExportClipboardText(Export.Table()));
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith("No\t>Desc\tCOM3\tCOM10\n1\tPort ID\t"));
  EXPECT_EQ(Dialogs, QStringList({"Show: Data was copied to clipboard!"}));
  EXPECT_TRUE(AppFiles().isEmpty());
}

TEST_F(ExportDialogTest, ExportsTheListAsShownAndReportsAFileThatCannotBeWritten) {
  List->headerItem()->setTextAlignment(0, Qt::AlignRight);
  List->header()->setSectionHidden(3, true);
  const ExportTable t = Export.Table();
  EXPECT_EQ(t.Title, "COM Port Details");
  EXPECT_EQ(t.Headers, QStringList({"No", ">Desc", "COM3"}));
  EXPECT_EQ(t.Align(0), CellAlign::Right);
  EXPECT_EQ(t.Rows.value(1), QStringList({"2", TrickyCell(), "a,b"}));
  EXPECT_EQ(t.Rows.size(), 7);

  const QString missing = AppDir() + "/no/such/folder/out.rtf";
  EXPECT_THROW(Export.ExportToFile(ExportFormat::RichText, missing), QuillmawError);
  EXPECT_FALSE(QFile::exists(missing));
}

// A chosen name that is a link is replaced, never written through; a FIFO or a
// folder there is refused with the name and what it is.
TEST_F(ExportDialogTest, ExportsReplaceALinkAndRefuseANameThatHoldsNoRegularFile) {
  const QString victim = AppDir() + "/victim.csv", link = AppDir() + "/link.csv";
  QFile f(victim);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("precious");
  f.close();
  ASSERT_TRUE(QFile::link(victim, link));
  Export.ExportToFile(ExportFormat::Csv, link);
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(Read(link), ExportCsv(Export.Table()));

  const QString fifo = AppDir() + "/fifo.csv";
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  try {
    Export.ExportToFile(ExportFormat::Csv, fifo);
    ADD_FAILURE() << "a FIFO was written";
  } catch (const QuillmawError& e) {
    EXPECT_EQ(e.Message, fifo + " is a FIFO, not a regular file");
  }
  EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
}

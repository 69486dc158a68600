// Feeds files to a fuzz target's entry point, as libFuzzer would, so the
// corpus runs in the ordinary build. Arguments are files or folders (every
// file in them, in name order). A broken check aborts; that fails the test.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i)
    args << QString::fromLocal8Bit(argv[i]);
  int fuzzArgc = 1;
  char** fuzzArgv = argv;
  LLVMFuzzerInitialize(&fuzzArgc, &fuzzArgv);

  QStringList files;
  for (const QString& a : args) {
    if (QFileInfo(a).isDir()) {
      QStringList inDir;
      QDirIterator it(a, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext())
        inDir << it.next();
      inDir.sort();
      files += inDir;
    } else {
      files << a;
    }
  }
  if (files.isEmpty()) {
    fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  for (const QString& name : files) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
      fprintf(stderr, "replay: cannot read %s\n", qPrintable(name));
      return 1;
    }
    const QByteArray data = f.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
  }
  printf("replay: %lld inputs\n", static_cast<long long>(files.size()));
  return 0;
}

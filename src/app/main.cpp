// Program entry.
#include <QApplication>

int main(int argc, char** argv) {
  QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication app(argc, argv);
  app.setApplicationName("Memory Harvix");
  return 0;
}

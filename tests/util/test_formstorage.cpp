// Window placement read back from the settings file, as a user or a hostile
// hand may have left it.
#include "TestSupport.h"
#include "util/widgets/FormStorage.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <ostream>

void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {
class FormStorageTest : public QuillmawTest {
protected:
  // Restores a fresh 300 x 200 window at (10, 20) from a section written as is.
  QRect Restore(const QByteArray& normPosLine) {
    const QString ini = AppDir() + "/Harvix.ini";
    QFile file(ini);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[TMemoForm]\nShowCmd=1\n" + normPosLine + "\n");
    file.close();
    QWidget form;
    form.move(10, 20);
    form.resize(300, 200);
    TFormStorage storage(&form, "TMemoForm");
    storage.IniFileName = ini;
    storage.RestoreFormPlacement();
    return QRect(form.pos(), form.size());
  }
};

TEST_F(FormStorageTest, StoredPlacementFitsTheScreenOrIsIgnored) {
  const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GE(avail.width(), 600);
  ASSERT_GE(avail.height(), 450);
  const QRect untouched(10, 20, 300, 200);
  const QPoint origin = avail.topLeft();
  const QRect endCorner(avail.right() + 1 - 300, avail.bottom() + 1 - 200, 300, 200);
  struct {
    QByteArray Line;
    QRect Expected;
  } cases[] = {
      {"NormPos=\"100,50,600,450\"", QRect(origin + QPoint(100, 50), QSize(500, 400))},
      // Unquoted, QSettings reads it as a list.
      {"NormPos=100,50,600,450", QRect(origin + QPoint(100, 50), QSize(500, 400))},
      {"NormPos=\"0,0,2147483647,2147483647\"", avail},
      // Hanging over the far corner: moved back onto the screen whole.
      {"NormPos=" + QByteArray::number(avail.right() - 99) + "," +
           QByteArray::number(avail.bottom() - 49) + "," + QByteArray::number(avail.right() + 201) +
           "," + QByteArray::number(avail.bottom() + 151),
       endCorner},
      // Inside out, or wider than an int: no placement, and no overflow on the way.
      {"NormPos=\"500,500,-2147483648,-2147483648\"", untouched},
      {"NormPos=\"-2147483648,-2147483648,2147483647,2147483647\"", untouched},
      {"NormPos=\"100,100,100,300\"", untouched},
      {"NormPos=\"1,2,3\"", untouched},
      {"NormPos=\"a,b,c,d\"", untouched},
      {"NormPos=\"1,2,3,99999999999\"", untouched},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Restore(c.Line), c.Expected) << c.Line.toStdString();
}
} // namespace

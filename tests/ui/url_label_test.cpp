// The link labels: hand pointer, the hover look, and a click that hands the target to
// the desktop's handler for its scheme.
#include "ui/url_label.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QEnterEvent>
#include <QtTest/QTest>

#include "ui/form.h"

namespace {

// QDesktopServices calls its handler by slot name, which needs the meta-object that Q_OBJECT
// declares.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

class UrlLabelTest : public ::testing::Test {
 protected:
  UrlLabelTest() {
    label_->setFont(ui::PixelFont("Arial", 16));
    ui::SetTextColour(*label_, Qt::white);
    window_.show();
  }

  QWidget window_;
  // The window owns the label as its parent and deletes it. window_ is declared first because this
  // initialiser uses it.
  ui::TAsUrlLabel* label_ =
      new ui::TAsUrlLabel(&window_, "AsUrlLabel2", QRect(135, 202, 200, 18),
                          "contact@vantelis.example", QUrl("mailto:contact@vantelis.example"));
};

TEST_F(UrlLabelTest, HoverColoursThenRestores) {
  EXPECT_EQ(label_->cursor().shape(), Qt::PointingHandCursor);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(label_, &enter);
  EXPECT_TRUE(label_->Hovered());
  EXPECT_EQ(label_->palette().color(QPalette::WindowText), QColor(255, 255, 128));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(label_, &leave);
  EXPECT_FALSE(label_->Hovered());
  EXPECT_EQ(label_->font().pixelSize(), 16);
  // White is the colour the fixture set, so the label must restore its earlier colour and not a
  // default one.
  EXPECT_EQ(label_->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(UrlLabelTest, LeftClickOpensTheTarget) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("mailto", &catcher, "Open");
  // The right click goes first: the list must still be empty after it, so the single entry counted
  // below comes from the left click.
  QTest::mouseClick(label_, Qt::RightButton);
  EXPECT_TRUE(catcher.opened.isEmpty());
  QTest::mouseClick(label_, Qt::LeftButton);
  // Unset before the ASSERT, which may leave the test early and destroy catcher while the handler
  // still points to it.
  QDesktopServices::unsetUrlHandler("mailto");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl("mailto:contact@vantelis.example"));
}

}  // namespace

#include "url_label_test.moc"

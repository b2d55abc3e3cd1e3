// The program's pictures: each is compiled in at the size its place in the windows
// has, and a picture control refuses what is not a picture.
#include "ui/picture.h"

#include <gtest/gtest.h>

#include <QSvgRenderer>
#include <QtTest/QTest>

#include "platform/exception.h"

namespace {

// The sizes match the bounds of the controls that show the pictures, so nothing is scaled. The
// renderer reads the size from the picture itself.
TEST(PictureTest, EveryPictureIsCompiledInAtItsSize) {
  const struct {
    const char* resource;
    QSize size;
  } pictures[] = {
      {":/pictures/background.svg", {792, 566}},       {":/pictures/logo.svg", {369, 63}},
      {":/pictures/icon_new.svg", {48, 48}},           {":/pictures/icon_validate.svg", {48, 48}},
      {":/pictures/icon_modify.svg", {48, 48}},        {":/pictures/icon_cancel.svg", {48, 48}},
      {":/pictures/icon_delete.svg", {48, 48}},        {":/pictures/icon_copy.svg", {48, 48}},
      {":/pictures/icon_print.svg", {48, 48}},         {":/pictures/icon_about.svg", {48, 48}},
      {":/pictures/icon_quit.svg", {48, 48}},          {":/pictures/window_icon.svg", {32, 32}},
      {":/pictures/about_background.svg", {401, 236}}, {":/pictures/about_logo.svg", {280, 48}},
  };
  for (const auto& picture : pictures) {
    // A resource that was not compiled in leaves the renderer invalid, and the name in the message
    // tells which one.
    QSvgRenderer renderer{QString(picture.resource)};
    EXPECT_TRUE(renderer.isValid()) << picture.resource;
    EXPECT_EQ(renderer.defaultSize(), picture.size) << picture.resource;
  }
}

TEST(PictureTest, ClickablePictureRunsItsHandlerOnALeftClickOnly) {
  QWidget window;
  // The window is the parent and owns the picture, so the test does not delete it.
  auto* picture =
      new ui::TImage(&window, "Image5", QRect(410, 10, 48, 48), ":/pictures/icon_new.svg");
  int clicks = 0;
  picture->SetOnClick([&] { ++clicks; });
  window.resize(792, 566);
  window.show();
  // The right click comes first, while the count is still zero, so a handler that answered it
  // would show at once.
  QTest::mouseClick(picture, Qt::RightButton);
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(picture, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(picture->cursor().shape(), Qt::PointingHandCursor);
}

TEST(PictureTest, WhatIsNotAPictureIsRefused) {
  QWidget window;
  EXPECT_THROW(ui::TImage(&window, "Image1", QRect(0, 0, 10, 10), ":/pictures/missing.svg"),
               platform::Exception);
  // The constructor throws after the picture has joined its parent; unwinding the QWidget base
  // takes it out again, so no half-built child stays behind.
  EXPECT_TRUE(window.children().isEmpty());
}

}  // namespace

// System texts in windows, and the message boxes: the text as written, the button that closed
// the box as the answer, Escape as the box's refusal, and an arrow over the box while the
// program shows its hourglass.
#include "platform/qt/message_boxes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/qt/display_text.h"
#include "platform/qt/testing/on_box.h"
#include "platform/qt/translations.h"
#include "platform/qt/window_title.h"

namespace platform::qt {
namespace {

// Each row pairs raw input with the text expected on screen. A lone "\r", "\r\n" and "\n\r" each
// become one "\n", but "\r\r" becomes two. A trailing "\n" stays. The bytes 0xC4 and 0x80 come out
// as "Ä" and "€". Markup is left as written.
TEST(DisplayTextTest, LineBreaksAndCharacters) {
  struct Row {
    const char* text;
    // Only this column is UTF-8; "text" holds the bytes DisplayText reads, so the expectation is
    // built with fromUtf8.
    const char* shown;  // UTF-8
  } rows[] = {
      {"a\rb", "a\nb"},       {"a\r\nb", "a\nb"},         {"a\n\rb", "a\nb"},
      {"a\r\rb", "a\n\nb"},   {"a\nb\n", "a\nb\n"},       {"\xC4nderung \x80", "\u00C4nderung \u20AC"},
      {"<b>x</b>", "<b>x</b>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(DisplayText(r.text), QString::fromUtf8(r.shown));
  }
}

using testing::OnBox;

// Escape maps to No with two buttons and to Abort with three, following the escape button that
// Show sets for each set of buttons.
TEST(QtMessageServiceTest, ShowsTheTextAndReportsTheButton) {
  struct Row {
    const char* name;
    MessageButtons buttons;
    std::function<void(QMessageBox*)> close;
    MessageAnswer answer;
  } rows[] = {
      {"No of three", MessageButtons::YesNoAbort, [](QMessageBox* b) { b->button(QMessageBox::No)->click(); },
       MessageAnswer::No},
      {"Abort of three", MessageButtons::YesNoAbort, [](QMessageBox* b) { b->button(QMessageBox::Abort)->click(); },
       MessageAnswer::Abort},
      {"Yes of two", MessageButtons::YesNo, [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); },
       MessageAnswer::Yes},
      {"Ok", MessageButtons::Ok, [](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); }, MessageAnswer::Ok},
      {"Escape of two", MessageButtons::YesNo, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); },
       MessageAnswer::No},
      {"Escape of three", MessageButtons::YesNoAbort, [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); },
       MessageAnswer::Abort},
  };
  // No display name is set here, so Qt's applicationDisplayName falls back to this name, and that
  // is what Show puts in the title.
  QApplication::setApplicationName("Lumaro");
  QtMessageService service;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    QString shown, title;
    Qt::TextFormat format = Qt::AutoText;
    // Show blocks in exec until the box closes, so the callback records the box's state before
    // closing it the row's way.
    OnBox([&](QMessageBox* box) {
      shown = box->text();
      title = box->windowTitle();
      format = box->textFormat();
      r.close(box);
    });
    // The "\r" must turn into "\n", and "<b>" must stay literal text, which the PlainText format
    // checked below guarantees.
    EXPECT_EQ(service.Show(MessageKind::Warning, "\xC4nderungen <b>speichern</b>?\rJa", r.buttons), r.answer);
    EXPECT_EQ(shown, QString::fromUtf8("\u00C4nderungen <b>speichern</b>?\nJa"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(title, "Lumaro");
  }
}

// A box with a short text is as wide as its title needs: the window manager would cut it.
TEST(QtMessageServiceTest, AShortBoxHasRoomForItsWholeTitle) {
  // This is reset to empty at the end, so later tests see the application name again.
  QApplication::setApplicationDisplayName("OPC Explorer");
  QtMessageService service;
  int width = 0;
  QString title;
  OnBox([&](QMessageBox* box) {
    width = box->width();
    title = box->windowTitle();
    box->button(QMessageBox::Ok)->click();
  });
  service.Show(MessageKind::Plain, "ERROR", MessageButtons::Ok);
  EXPECT_EQ(title, "OPC Explorer");
  // This width comes from the spacer row that Show adds to the box's grid. Without it, "ERROR"
  // alone would size the box narrower than its title.
  EXPECT_GE(width, TitleWidth(title));
  QApplication::setApplicationDisplayName(QString());
}

// Show pushes an arrow cursor over whatever override is active and pops it after exec. The
// hourglass must be on top again once the box is gone.
TEST(QtMessageServiceTest, ABoxShowsTheArrowUnderTheHourglassAndGivesItBack) {
  QtMessageService service;
  WaitCursor hourglass(service);
  Qt::CursorShape over_box = Qt::WaitCursor;
  OnBox([&](QMessageBox* box) {
    // overrideCursor() gives the top of Qt's override stack, here the arrow that Show pushed.
    over_box = QGuiApplication::overrideCursor()->shape();
    box->button(QMessageBox::Ok)->click();
  });
  service.Show(MessageKind::Error, "Fehler", MessageButtons::Ok);
  EXPECT_EQ(over_box, Qt::ArrowCursor);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
}

// The standard buttons speak the program's language once Qt's translation for it is in.
TEST(QtMessageServiceTest, StandardButtonsInTheProgramsLanguage) {
  // A language without Qt texts gives nullptr, as the last check shows.
  QTranslator* german = InstallQtTranslation("de");
  ASSERT_NE(german, nullptr) << "Qt's German translation is missing (package qt6-translations-l10n)";
  struct Row {
    MessageButtons buttons;
    QStringList shown;
  } rows[] = {
      {MessageButtons::YesNoAbort, {"&Ja", "&Nein", "Abbrechen"}},
      {MessageButtons::YesNo, {"&Ja", "&Nein"}},
      {MessageButtons::Ok, {"OK"}},
  };
  QtMessageService service;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shown.join(' ').toStdString());
    QStringList shown;
    OnBox([&](QMessageBox* box) {
      for (QAbstractButton* b : box->buttons()) shown << b->text();
      // The first button closes the box with any of the three button sets; which answer it gives
      // is not tested here.
      box->buttons().front()->click();
    });
    service.Show(MessageKind::Confirmation, "Frage", r.buttons);
    // Both lists are sorted, so the test does not rely on the order in which the box lays out its
    // buttons.
    shown.sort();
    QStringList expected = r.shown;
    expected.sort();
    EXPECT_EQ(shown, expected);
  }
  // A plain QDialogButtonBox must pick up the same translation.
  QDialogButtonBox dialog(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_EQ(dialog.button(QDialogButtonBox::Cancel)->text(), "Abbrechen");
  // The translator is removed and deleted, so the tests after this one run untranslated.
  QCoreApplication::removeTranslator(german);
  delete german;

  EXPECT_EQ(InstallQtTranslation("xx"), nullptr) << "a language Qt has no texts for";
}

}  // namespace
}  // namespace platform::qt

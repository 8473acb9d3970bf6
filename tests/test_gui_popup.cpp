// The error popup: its title, fixed size and closing; long descriptions wrapped, scrolled and copied whole.
#include "gui_fixture.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

// Opens the login form's error popup and checks what a user sees, hears and copies. A test either
// submits a form with missing fields through fill() and press(), or passes a text straight to
// login()->invalid(), then takes the dialog from popup() and looks up its children by type or by
// the object name "popup_text". The functions ending in _data supply rows for the test of the same
// name, so column names and types must match what that test fetches.
const QString popup_title = QStringLiteral("Invalid Form data");

} // namespace

class TestErrorPopup : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    void popup_title_text_size_and_closing_data();
    void popup_title_text_size_and_closing();
    void long_descriptions_wrap_and_copy_whole_data();
    void long_descriptions_wrap_and_copy_whole();
    void readable_under_light_and_dark_palettes_data();
    void readable_under_light_and_dark_palettes();
};

void TestErrorPopup::popup_title_text_size_and_closing_data()
{
    QTest::addColumn<int>("key"); // 0: press OK
    QTest::newRow("OK") << 0;
    // The column holds int, so key codes are cast here and cast back to Qt::Key in the test.
    QTest::newRow("Esc") << int(Qt::Key_Escape);
    QTest::newRow("Return") << int(Qt::Key_Return);
}

void TestErrorPopup::popup_title_text_size_and_closing()
{
    QFETCH(int, key);
    // Only the secret is empty, so the message can be about nothing else; the two filled values
    // must still be there after closing.
    fill("AK-A", "", "12");
    press();
    QDialog* dialog = popup();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), popup_title);
    QCOMPARE(dialog->findChild<QLabel*>("popup_text")->text(), QStringLiteral("Secret Key cannot be empty."));
    QVERIFY(dialog->findChild<QLabel*>("popup_text")->wordWrap());
    // QSize takes the width first, so the login's sides are swapped: a 400 by 600 login gives a
    // popup 300 wide and 200 high.
    QCOMPARE(dialog->size(), QSize(login()->height() / 2, login()->width() / 2));

    // Keys go to the widget holding the focus, as real typing would, and to the dialog itself if
    // none does.
    if (key == 0)
        QTest::mouseClick(dialog->findChild<QPushButton*>(), Qt::LeftButton);
    else
        QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key(key));
    // Polls while events run, since the popup may go only after the event loop has turned.
    QTRY_VERIFY(!popup());
    QCOMPARE(sm->current(), QStringLiteral("login"));
    QCOMPARE(login()->access->text(), QStringLiteral("AK-A"));
    QCOMPARE(login()->days->text(), QStringLiteral("12"));
}

void TestErrorPopup::long_descriptions_wrap_and_copy_whole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wider_than_the_popup");

    const QString start_time = QStringLiteral("2024-01-31T00:00:00.0000000000000000000000000000000000000000000Z");
    QVERIFY(start_time.size() == 64);
    QTest::newRow("64-character StartTime")
        << QStringLiteral("Record 7 of the usage list has a \"StartTime\" that is not of the form "
                          "2024-01-31T00:00:00Z: \"%1\".")
               .arg(start_time)
        << true;
    QTest::newRow("long address") << QStringLiteral(
                                         "The billing service sent the request on to another address: "
                                         "https://billing-eu-west-archive-7.storage-provider.example.invalid:8443/"
                                         "utilization/bucket/?continuation=ZXlKaGJHY2lPaUpJVXpJMU5pSjkuZXlK")
                                  << true;
    // Long by its number of lines, not by any word, so no breaks may be added. The text ends with
    // a blank, which must survive copying too.
    QTest::newRow("many short words")
        << QStringLiteral("The billing service took longer than 120 seconds to send its answer, so the "
                          "request was given up. Try again later, or with fewer days. ")
               .repeated(6)
        << false;
    QTest::newRow("a short message") << QStringLiteral("Days cannot be empty.") << false;
}

void TestErrorPopup::long_descriptions_wrap_and_copy_whole()
{
    QFETCH(QString, text);
    QFETCH(bool, wider_than_the_popup);
    login()->invalid(text);
    QDialog* dialog = popup();
    QVERIFY(dialog);
    // The geometry checks below need a window that has been shown and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    const QSize fixed(login()->height() / 2, login()->width() / 2);
    QCOMPARE(dialog->size(), fixed);
    // Equal minimum and maximum sizes keep the user from resizing the popup.
    QCOMPARE(dialog->minimumSize(), fixed);
    QCOMPARE(dialog->maximumSize(), fixed);

    auto* label = dialog->findChild<QLabel*>("popup_text");
    auto* scroll = dialog->findChild<QScrollArea*>();
    QVERIFY(label && scroll);
    // The description is shown whole: only invisible break opportunities are added, and only
    // inside words wider than the popup.
    QCOMPARE(QString(label->text()).remove(QChar(0x200B)), text);
    QCOMPARE(label->text() != text, wider_than_the_popup);
    // A screen reader meets an alert with its title, and its message once, without the breaks.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(dialog);
    QCOMPARE(spoken->role(), QAccessible::AlertMessage);
    QCOMPARE(spoken->text(QAccessible::Name), popup_title);
    QCOMPARE(spoken->text(QAccessible::Description), QString());
    QCOMPARE(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), text);
    // Nothing is cut and nothing needs a sideways scroll: every line fits the popup's width, and
    // whatever lies below its edge can be scrolled to.
    QVERIFY2(
        label->minimumSizeHint().width() <= scroll->viewport()->width(),
        qPrintable(QStringLiteral("%1 > %2").arg(label->minimumSizeHint().width()).arg(scroll->viewport()->width())));
    // A label lower than its wrapped text needs at this width would cut off the last lines.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
    // The scroll range is exactly the overflow: a label 500 high in a viewport of 180 gives 320,
    // and one that fits gives 0.
    QCOMPARE(scroll->verticalScrollBar()->maximum(), std::max(0, label->height() - scroll->viewport()->height()));

    // Selectable, and copied as the description itself, by the copy key and by the context menu.
    QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    QVERIFY(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    label->setFocus();
    // The length counts the label's own text, added breaks included; the length of the plain
    // description would stop short of the end.
    label->setSelection(0, int(label->text().size()));
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(label, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // Emptied again so that the second copy cannot pass on what the first one left.
    QGuiApplication::clipboard()->clear();
    QCOMPARE(label->contextMenuPolicy(), Qt::ActionsContextMenu);
    // Triggers whichever action comes first, so copying must stay at the head of the label's
    // actions.
    label->actions().first()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

void TestErrorPopup::readable_under_light_and_dark_palettes_data()
{
    add_palette_rows();
}

void TestErrorPopup::readable_under_light_and_dark_palettes()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    // Constructed before rebuild() and alive until the test returns, so the popup is opened and
    // checked within its lifetime.
    const DesktopTheme theme(palette);
    rebuild();
    fill("", "", "");
    press();
    verify_readable(popup(), "popup_text", dark);
}

EGRESS_GUI_TEST_MAIN(TestErrorPopup)
#include "test_gui_popup.moc"

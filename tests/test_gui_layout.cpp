// The screens' layout in every state they show: the form idle with the demo's list of accounts at
// its foot, busy, with the error popup open; the result screen, with "Copied" and while a refresh
// runs. No two visible controls overlap or touch, and none has less room than its text needs.
// ctest runs it on a 1600x1000 screen at 1x and at 2x.
#include "gui_fixture.h"

#include "demo_accounts.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>

#include <vector>

namespace {

// Controls closer than this look as if they touch.
constexpr int min_gap = 2;

// The controls a person sees on `screen`: labels with text, inputs, buttons, bars and the chart.
std::vector<QWidget*> visible_controls(QWidget* screen)
{
    std::vector<QWidget*> controls;
    for (QWidget* widget : screen->findChildren<QWidget*>()) {
        // A dialog over the screen is a window of its own.
        if (!widget->isVisibleTo(screen) || widget->window() != screen->window())
            continue;
        const auto* label = qobject_cast<QLabel*>(widget);
        if ((label && !label->text().isEmpty()) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QAbstractButton*>(widget) || qobject_cast<QProgressBar*>(widget) ||
            qobject_cast<DailyChart*>(widget))
            controls.push_back(widget);
    }
    return controls;
}

QRect area_in(QWidget* screen, QWidget* widget)
{
    return QRect(widget->mapTo(screen, QPoint(0, 0)), widget->size());
}

QString described(QWidget* screen, QWidget* widget)
{
    const QRect r = area_in(screen, widget);
    return QStringLiteral("%1 (%2,%3 %4x%5)")
        .arg(widget->objectName())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// The height `widget` needs for its text at its width; 0 for the bars and the chart, which are
// drawn to any height.
int needed_height(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap())
        return label->heightForWidth(label->width());
    if (qobject_cast<QProgressBar*>(widget) || qobject_cast<DailyChart*>(widget))
        return 0;
    return widget->minimumSizeHint().height();
}

// Fails naming the first two controls of `screen` that overlap or touch, or a control with too
// little room; `state` says what the screen was showing.
void verify_laid_out(QWidget* screen, const QString& state)
{
    // As the screen is painted: after the layout has followed the last change of a text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const std::vector<QWidget*> controls = visible_controls(screen);
    QVERIFY2(controls.size() > 1, qPrintable(state));
    // The area the controls are laid out in: the whole content where the screen scrolls.
    QWidget* content = screen->findChild<QWidget*>(screen->objectName() + QStringLiteral("_content"));
    const QRect bounds = content ? area_in(screen, content) : screen->rect();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QWidget* a = controls[i];
        const QRect ra = area_in(screen, a);
        QVERIFY2(bounds.contains(ra),
                 qPrintable(QStringLiteral("%1: %2 is cut off by the screen's edge").arg(state, described(screen, a))));
        QVERIFY2(a->height() >= needed_height(a),
                 qPrintable(QStringLiteral("%1: %2 is squeezed below the %3 px its text needs")
                                .arg(state, described(screen, a))
                                .arg(needed_height(a))));
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            QWidget* b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            const QRect rb = area_in(screen, b);
            QVERIFY2(!ra.adjusted(-min_gap, -min_gap, min_gap, min_gap).intersects(rb),
                     qPrintable(QStringLiteral("%1: %2 and %3 overlap or touch")
                                    .arg(state, described(screen, a), described(screen, b))));
        }
    }
}

} // namespace

class TestLayout : public GuiFixture {
    Q_OBJECT

public:
    using GuiFixture::GuiFixture;

private slots:
    void login_screen_in_every_state();
    void result_screen_in_every_state();
};

void TestLayout::login_screen_in_every_state()
{
    // The demo's login screen, its list of accounts shown.
    const QString accounts = add_demo_accounts(*service_);
    rebuild({}, accounts);
    auto* hint = login()->findChild<QLabel*>("hint");
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->text(), accounts);
    // What each account holds, never a size: beside screens that show egress in the same units, the
    // size of an account's answer reads as its egress.
    static const QRegularExpression size(QStringLiteral("\\d[\\s\\x{00A0}]*[KMGTPE]?Bs\\b"));
    QVERIFY2(!accounts.contains(size), qPrintable(accounts));
    verify_laid_out(login(), "idle");

    // An error popup over the form: its message and its button apart, the form unchanged.
    fill("", "", "");
    press();
    QDialog* dialog = popup();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    verify_laid_out(dialog, "the popup");
    verify_laid_out(login(), "the popup open");
    take_popup();

    // A large answer arriving: the busy row's line says how far it has come.
    service_->add_account("AK-C", "SK-C", slow_usage().json(), slow_pace);
    fill("AK-C", "SK-C", "30");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    auto* line = login()->findChild<QLabel*>("busy_text");
    QVERIFY(QTest::qWaitFor([&] { return line->text().contains(QStringLiteral(" of ")); }, scaled_ms(20'000)));
    verify_laid_out(login(), "busy");
    login()->cancelBtn();
    QVERIFY(!login()->busy());
    verify_laid_out(login(), "after Cancel");
}

void TestLayout::result_screen_in_every_state()
{
    fill("AK-A", "SK-A", "30");
    press();
    QCOMPARE(sm->current(), QStringLiteral("main"));
    verify_laid_out(result_screen(), "the result");

    QTest::mouseClick(result_screen()->findChild<QPushButton*>("copy_button"), Qt::LeftButton);
    QVERIFY(result_screen()->findChild<QLabel*>("copied")->isVisible());
    verify_laid_out(result_screen(), "Copied");

    // A refresh of an answer that takes seconds: the fetched line gives its progress.
    service_->add_account("AK-A", "SK-A", slow_usage().json(), slow_pace);
    QTest::mouseClick(result_screen()->findChild<QToolButton*>("refresh_button"), Qt::LeftButton);
    auto* fetched = result_screen()->findChild<QLabel*>("fetched");
    QVERIFY(QTest::qWaitFor([&] { return fetched->text().endsWith(QStringLiteral(" %")); }, scaled_ms(20'000)));
    verify_laid_out(result_screen(), "refreshing");
    login()->cancelBtn();
}

EGRESS_GUI_TEST_MAIN(TestLayout)
#include "test_gui_layout.moc"

/*
 * Runs the application's windows against a simulated billing service on this machine, and measures
 * how readable their text is under light and dark palettes. For each test, init starts a fresh
 * service with two accounts and builds the windows against it. A test then fills in the login
 * form, presses the button and waits for either the main page or a popup. cleanup takes all of it
 * down again. The free functions supply usage data, expected texts, palettes and contrast ratios.
 */
#include "gui_fixture.h"

#include "compute/compute.h"
#include "local_service_options.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

using billing::BillingClientOptions;

using billing_sim::BillingService;
using billing_sim::Fault;
using namespace std::chrono;

const QString rejected_text = QStringLiteral("Error: could not connect, please check your keys again.");

// The newest day is today in UTC, because system_clock counts from the UTC epoch and floor drops
// the time of day.
SampleUsage account_usage(std::uint64_t seed)
{
    return SampleUsage{.buckets = 4,
                       .days = 60,
                       .newest_day = floor<days>(system_clock::now()),
                       .seed = seed,
                       .max_download_bytes = 1ull << 40};
}

SampleUsage slow_usage()
{
    SampleUsage usage = account_usage(3);
    usage.buckets = 20;
    return usage;
}

Fault fault_of(Fault::Kind kind)
{
    Fault fault;
    fault.kind = kind;
    return fault;
}

// The total takes one day more than the label names, because the scan keeps ages 0 to `days`
// inclusive: for 7 the label says 7 and the sum asks for 8 days.
std::pair<QString, QString> expected_result(const SampleUsage& usage, int days)
{
    const Compute compute;
    return {QString::fromStdString(Compute::calculate_size(usage.download_total(days + 1), compute.size_table)),
            QStringLiteral("Egress Volume for last %1 day(s) ").arg(days)};
}

QPalette light_palette()
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    return fusion->standardPalette();
}

QPalette dark_palette()
{
    // Roles not listed here keep the values of a default-constructed palette.
    QPalette p;
    const QColor window(0x31, 0x36, 0x3b), base(0x23, 0x26, 0x29), text(0xfc, 0xfc, 0xfc);
    for (auto [role, colour] : {std::pair{QPalette::Window, window},
                                {QPalette::WindowText, text},
                                {QPalette::Base, base},
                                {QPalette::AlternateBase, window},
                                {QPalette::Text, text},
                                {QPalette::Button, window},
                                {QPalette::ButtonText, text},
                                {QPalette::ToolTipBase, window},
                                {QPalette::ToolTipText, text},
                                {QPalette::PlaceholderText, QColor(0xa1, 0xa9, 0xb1)},
                                {QPalette::Highlight, QColor(0x3d, 0xae, 0xe9)},
                                {QPalette::HighlightedText, text}})
        p.setColor(role, colour);
    return p;
}

// The WCAG contrast ratio, the same whichever colour comes first: 1 for equal colours, and (1 +
// 0.05) / (0 + 0.05) = 21 for black and white.
double contrast(QRgb a, QRgb b)
{
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const auto luminance = [&](QRgb c) {
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// The contrast of text with its background as drawn: the background is the colour most pixels
// have, the text the pixel that stands out from it most (glyph stems reach the text's colour).
double text_contrast(const QImage& image)
{
    // Alpha is forced to opaque, so pixels differing only in alpha count as one colour.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            std::tie(background, most) = std::pair{it.key(), it.value()};
    // 1 is the lowest ratio possible, so an empty or single-coloured image gives 1.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(it.key(), background));
    return best;
}

} // namespace

void add_palette_rows()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << light_palette() << false;
    QTest::newRow("dark") << dark_palette() << true;
}

// Grabs the whole window, not the label alone, so that the background includes what the label's
// parents paint behind it. The area is clipped to the window.
double drawn_text_contrast(QWidget* window, QWidget* label)
{
    const QImage image = window->grab().toImage();
    const QRect area = QRect(label->mapTo(window, QPoint(0, 0)), label->size()).intersected(window->rect());
    return text_contrast(image.copy(area));
}

// A failed check returns from this function only, leaving the dialog open and the calling test
// running.
void verify_readable(QDialog* dialog, const QString& label_name, bool dark)
{
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto* label = dialog->findChild<QLabel*>(label_name);
    QVERIFY(label);
    const double ratio = drawn_text_contrast(dialog, label);
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("contrast %1:1").arg(ratio, 0, 'f', 2)));
    // The dialog follows the desktop: dark under a dark palette.
    QCOMPARE(dialog->grab().toImage().pixelColor(4, 4).lightness() < 128, dark);
    dialog->close();
}

// The current style's name and palette are saved before the body replaces them. QApplication takes
// ownership of the style it is given, so the destructor makes a new one from the name.
DesktopTheme::DesktopTheme(const QPalette& palette)
    : style_(QApplication::style()->name()), palette_(QApplication::palette())
{
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(palette);
}

DesktopTheme::~DesktopTheme()
{
    QApplication::setStyle(QStyleFactory::create(style_));
    QApplication::setPalette(palette_);
}

// The service must exist even when `base_url` is given, since the argument of value_or is
// evaluated either way.
void GuiFixture::rebuild(const Deadlines& deadlines, const QString& hint, const std::optional<QString>& base_url)
{
    const BillingClientOptions options = with_deadlines(local_service_options(), deadlines);
    app_.set_billing(BillingSetup{base_url.value_or(QString::fromStdString(service_->base_url())), options, hint});
    app_.build();
    sm->show();
    QVERIFY(QTest::qWaitForWindowExposed(sm));
}

// Qt Test calls this before each test function. The results in MainWindow are static and would
// otherwise carry over from the test before. The service starts before rebuild, which asks it for
// its URL.
void GuiFixture::init()
{
    MainWindow::egress_size.clear();
    MainWindow::egress_days.clear();
    service_ = std::make_unique<BillingService>();
    service_->add_account("AK-A", "SK-A", usage_a_.json());
    service_->add_account("AK-B", "SK-B", usage_b_.json());
    service_->start();
    rebuild();
}

// The service goes last, so it is still there while the popup and windows close.
void GuiFixture::cleanup()
{
    take_popup();
    app_.closeAllWindows();
    service_.reset();
}

// Hidden dialogs of the same name are passed over; null means none is showing.
QDialog* GuiFixture::popup() const
{
    if (!sm)
        return nullptr;
    for (auto* dialog : login()->findChildren<QDialog*>("invalid_popup"))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

QDialog* GuiFixture::about_box() const
{
    if (!sm)
        return nullptr;
    for (auto* dialog : sm->findChildren<QDialog*>("about_box"))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

void GuiFixture::fill(const QString& access, const QString& secret, const QString& days)
{
    login()->access->setText(access);
    login()->secret->setText(secret);
    login()->days->setText(days);
}

// Going back to the login page first keeps an earlier "main" from ending the wait at once. A popup
// still open would do so too, so take it before pressing again.
void GuiFixture::press()
{
    sm->set_current("login");
    QTest::mouseClick(login()->findChild<QPushButton*>("login_button"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([this] { return sm->current() == "main" || popup(); }, scaled_ms(answer_wait_ms)));
}

QString GuiFixture::announced() const
{
    auto* line = sm ? sm->findChild<QLabel*>("announcement", Qt::FindDirectChildrenOnly) : nullptr;
    return line && line->isVisible() ? line->accessibleName() : QString();
}

// The text is read before the dialog is rejected, and is returned even if the popup fails to close
// in time. With no popup the result is a null string.
QString GuiFixture::take_popup()
{
    QDialog* dialog = popup();
    if (!dialog)
        return {};
    const QString text = dialog->findChild<QLabel*>("popup_text")->text();
    dialog->reject();
    if (!QTest::qWaitFor([this] { return !popup(); }))
        qWarning("the popup did not close");
    return text;
}

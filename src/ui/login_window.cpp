#include "ui/login_window.h"

#include "compute/compute.h"
#include "ui/about_box.h"
#include "ui/billing_module.h"
#include "ui/days_text.h"
#include "ui/egress_meter_app.h"
#include "ui/main_window.h"
#include "ui/required_child.h"
#include "ui/window_manager.h"

#include <QAction>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <variant>

namespace {

// A zero-width space: an invisible place where a line may break.
constexpr QChar break_opportunity(0x200B);

// The text with a break opportunity after each character of every word wider than `width`, so
// that word wrap can break it anywhere; other words are left to break at their spaces.
QString breakable_text(const QString& text, const QFontMetrics& metrics, int width)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QStringView word = QStringView(text).mid(i, end - i);
        if (metrics.horizontalAdvance(word.toString()) <= width) {
            out += word;
        } else {
            for (qsizetype k = 0; k < word.size(); ++k) {
                out += word.at(k);
                // A surrogate pair is one character.
                if (!word.at(k).isHighSurrogate() && k + 1 < word.size())
                    out += break_opportunity;
            }
        }
        for (i = end; i < text.size() && text.at(i).isSpace(); ++i)
            out += text.at(i);
    }
    return out;
}

QString without_break_opportunities(QString text)
{
    return text.remove(break_opportunity);
}

void copy_exactly(const QLabel* label)
{
    const QString shown = label->hasSelectedText() ? label->selectedText() : label->text();
    QGuiApplication::clipboard()->setText(without_break_opportunities(shown));
}

// The label's context menu copies the description itself, without the invisible breaks.
void add_exact_copy_menu(QLabel* label)
{
    auto* copy = new QAction(QObject::tr("&Copy"), label);
    QObject::connect(copy, &QAction::triggered, label, [label] { copy_exactly(label); });
    auto* select_all = new QAction(QObject::tr("Select &All"), label);
    QObject::connect(select_all, &QAction::triggered, label,
                     [label] { label->setSelection(0, int(label->text().size())); });
    label->addActions({copy, select_all});
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
}

} // namespace

LoginWindow::LoginWindow(QWidget* parent) : QWidget(parent) {}

void LoginWindow::bind(const BillingSetup& setup)
{
    access = required_child<QLineEdit>(this, "access");
    secret = required_child<QLineEdit>(this, "secret");
    days = required_child<QLineEdit>(this, "days");
    login_button_ = required_child<QPushButton>(this, "login_button");
    connect(login_button_, &QPushButton::clicked, this, &LoginWindow::loginBtn);
    for (QLineEdit* input : {access.data(), secret.data(), days.data()})
        connect(input, &QLineEdit::returnPressed, this, &LoginWindow::loginBtn);

    // The inputs are white whatever the desktop's theme; a dark theme's light placeholder colour
    // would vanish on them.
    for (QLineEdit* input : {access.data(), secret.data(), days.data()}) {
        QPalette palette = input->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(0x6b, 0x77, 0x85));
        input->setPalette(palette);
    }

    // The secret is masked whatever the layout says; the toggle is the one way to see it.
    secret->setEchoMode(QLineEdit::Password);
    show_secret_ = findChild<QToolButton*>("show_secret");
    if (show_secret_) {
        show_secret_->setCheckable(true);
        connect(show_secret_, &QToolButton::toggled, this, [this](bool shown) {
            secret->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
            show_secret_->setText(shown ? tr("Hide") : tr("Show"));
            show_secret_->setAccessibleName(shown ? tr("Hide secret key") : tr("Show secret key"));
        });
    }

    // The About box is made only when asked for: nothing of it costs start-up time.
    billing_url_ = setup.base_url;
    if (auto* about = findChild<QToolButton*>("about_button")) {
        connect(about, &QToolButton::clicked, this, [this] { open_about_box(this, billing_url_); });
        auto* help = new QShortcut(QKeySequence::HelpContents, this);
        help->setContext(Qt::WidgetWithChildrenShortcut);
        connect(help, &QShortcut::activated, about, &QToolButton::click);
    }

    busy_ = findChild<QProgressBar*>("busy");
    busy_text_ = findChild<QLabel*>("busy_text");
    if (auto* hint = findChild<QLabel*>("hint")) {
        hint->setTextFormat(Qt::PlainText);
        hint->setText(setup.hint);
        hint->setVisible(!setup.hint.isEmpty());
    }
    set_busy(false);

    client_.reset();
    client_options_ = setup.options;
}

bool LoginWindow::busy() const
{
    return client_ && client_->busy();
}

void LoginWindow::loginBtn()
{
    if (busy())
        return;
    const QString access_text = access->text().trimmed();
    const QString secret_text = secret->text().trimmed();
    const QString days_text = days->text().trimmed();
    if (access_text.isEmpty())
        return invalid(QStringLiteral("Access Key cannot be empty."));
    if (secret_text.isEmpty())
        return invalid(QStringLiteral("Secret Key cannot be empty."));
    switch (check_days(days_text)) {
    case DaysCheck::Empty:
        return invalid(QStringLiteral("Days cannot be empty."));
    case DaysCheck::NotPositive:
        return invalid(QStringLiteral("Days must be a number greater than 0."));
    case DaysCheck::Numeric:
        break;
    }

    if (billing_data && access_text == access_key && secret_text == secret_key)
        return finish_query(days_text);

    if (!client_) {
        QString error;
        client_ = billing_module::make_client(billing_url_, client_options_, &error);
        if (!client_)
            return invalid(error);
    }
    set_busy(true);
    client_->fetch_billing_data(access_text, secret_text, [=, this](FetchResult result) {
        set_busy(false);
        if (auto* list = std::get_if<UsageList>(&result)) {
            billing_data = std::move(*list);
            access_key = access_text;
            secret_key = secret_text;
            finish_query(days_text);
        } else if (std::holds_alternative<Rejected>(result)) {
            invalid(QStringLiteral("Error: could not connect, please check your keys again."));
        } else {
            invalid(std::get<Failed>(result).description);
        }
    });
}

void LoginWindow::finish_query(const QString& days_text)
{
    try {
        const std::int64_t window = convert_days(days_text);
        // The total, its days and the series from one scan, so that the days add up to the total.
        EgressWindow result = compute->get_egress_window(*billing_data, window, std::chrono::system_clock::now());
        MainWindow::egress_size = QString::fromStdString(result.size);
        MainWindow::egress_days = QString::number(result.day_count);
        MainWindow::egress_series = std::move(result.series);
    } catch (const std::exception& e) {
        return invalid(QString::fromUtf8(e.what()));
    }
    reset();
    sm->set_current(QStringLiteral("main"));
}

void LoginWindow::reset()
{
    days->setText(QString());
}

void LoginWindow::invalid(const QString& text)
{
    auto* popup = new QDialog(this);
    popup->setObjectName(QStringLiteral("invalid_popup"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setWindowTitle(QStringLiteral("Invalid Form data"));
    popup->setWindowModality(Qt::WindowModal);
    // A fixed-size message: a title and a close button, nothing to maximise.
    popup->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // The popup's size is fixed, and a description may quote a long unbroken value (a time stamp,
    // a host name, an address) that word wrap alone cannot break; such words may break anywhere,
    // and a description too long for the popup scrolls.
    auto* scroll = new QScrollArea(popup);
    scroll->setObjectName(QStringLiteral("popup_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* label = new QLabel(scroll);
    label->setObjectName(QStringLiteral("popup_text"));
    // Descriptions may quote the service's answer: never let it be read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    scroll->setWidget(label);
    // The popup's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    label->setAutoFillBackground(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, popup);
    connect(buttons, &QDialogButtonBox::accepted, popup, &QDialog::accept);
    auto* layout = new QVBoxLayout(popup);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);

    // Width from the screen's height and height from its width, on purpose.
    popup->setFixedSize(int(height() / 2.0), int(width() / 2.0));
    popup->ensurePolished();
    label->ensurePolished();
    // Room for a line: the popup less its margins and a vertical scroll bar that may be needed.
    const QMargins margins = layout->contentsMargins();
    const int line_width = popup->width() - margins.left() - margins.right() -
        scroll->verticalScrollBar()->sizeHint().width() - 2 * label->margin() - 4;
    label->setText(breakable_text(text, label->fontMetrics(), line_width));
    add_exact_copy_menu(label);
    // The copy key as well: the label would copy what it shows, breaks included.
    label->installEventFilter(this);
    popup->open();
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setIcon(QIcon());
    ok->setFocus();
}

bool LoginWindow::eventFilter(QObject* watched, QEvent* event)
{
    auto* label = qobject_cast<QLabel*>(watched);
    if (label && label->objectName() == QLatin1String("popup_text") &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        if (event->type() == QEvent::KeyPress)
            copy_exactly(label);
        event->accept();
        return event->type() == QEvent::KeyPress;
    }
    return QWidget::eventFilter(watched, event);
}

void LoginWindow::on_enter()
{
    // A secret shown before leaving the screen is not left on display for whoever comes next.
    if (show_secret_)
        show_secret_->setChecked(false);
    secret->setEchoMode(QLineEdit::Password);
    focus_first_empty();
}

void LoginWindow::focus_first_empty()
{
    for (QLineEdit* input : {access.data(), secret.data(), days.data()}) {
        if (input->text().trimmed().isEmpty()) {
            input->setFocus();
            return;
        }
    }
    days->setFocus();
}

void LoginWindow::set_busy(bool busy)
{
    for (QWidget* w : {static_cast<QWidget*>(access.data()), static_cast<QWidget*>(secret.data()),
                       static_cast<QWidget*>(days.data()), static_cast<QWidget*>(login_button_.data()),
                       static_cast<QWidget*>(show_secret_.data())}) {
        if (w)
            w->setEnabled(!busy);
    }
    // Keep the layout from jumping: the busy row keeps its place while hidden.
    for (QWidget* w : {busy_.data(), static_cast<QWidget*>(busy_text_.data())}) {
        if (!w)
            continue;
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        w->setVisible(busy);
    }
    if (!busy && access)
        focus_first_empty();
}

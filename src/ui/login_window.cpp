#include "ui/login_window.h"

#include "compute/compute.h"
#include "ui/announcement.h"
#include "ui/days_text.h"
#include "ui/destination_text.h"
#include "ui/egress_meter_app.h"
#include "ui/error_popup.h"
#include "ui/main_window.h"
#include "ui/progress_text.h"
#include "ui/required_child.h"
#include "ui/window_manager.h"

#include <QDialog>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include <chrono>
#include <exception>
#include <variant>

using billing::BillingClient;
using billing::Failed;
using billing::FetchProgress;
using billing::FetchResult;
using billing::Rejected;
using billing::UsageList;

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

    billing_url_ = setup.base_url;
    // Where the keys go, said before they are typed; Log in says it to screen readers too.
    const QString destination = keys_destination_line(setup.base_url);
    if (auto* line = findChild<QLabel*>("keys_destination")) {
        line->setTextFormat(Qt::PlainText);
        line->setText(breakable_at_dots(destination));
        line->setAccessibleName(destination);
    }
    login_button_->setAccessibleDescription(destination);

    busy_ = findChild<QProgressBar*>("busy");
    busy_text_ = findChild<QLabel*>("busy_text");
    cancel_button_ = findChild<QPushButton*>("cancel_button");
    if (cancel_button_)
        connect(cancel_button_, &QPushButton::clicked, this, &LoginWindow::cancelBtn);
    // Esc while a request runs: the form is locked then, so the keys go to the Cancel button or
    // nowhere in this screen.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape_, &QShortcut::activated, this, &LoginWindow::cancelBtn);
    if (auto* hint = findChild<QLabel*>("hint")) {
        hint->setTextFormat(Qt::PlainText);
        hint->setText(setup.hint);
        hint->setVisible(!setup.hint.isEmpty());
        // In the Tab order after the form, so that a screen reader reaches it.
        hint->setFocusPolicy(Qt::StrongFocus);
        setTabOrder(cancel_button_ ? static_cast<QWidget*>(cancel_button_) : login_button_, hint);
    }
    // A screen reader names the card as the focus comes into it: after Log out, "Log in panel".
    if (auto* card = findChild<QFrame*>("card"))
        card->setAccessibleName(tr("Log in"));
    set_busy(false);

    client_.reset();
    client_options_ = setup.options;
}

bool LoginWindow::busy() const
{
    // The client is created at the first request, so having none means idle.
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
        return invalid_about(access, QStringLiteral("Access Key cannot be empty."));
    if (secret_text.isEmpty())
        return invalid_about(secret, QStringLiteral("Secret Key cannot be empty."));
    switch (check_days(days_text)) {
    case DaysCheck::Empty:
        return invalid_about(days, QStringLiteral("Days cannot be empty."));
    case DaysCheck::NotPositive:
        return invalid_about(days, QStringLiteral("Days must be a number greater than 0."));
    case DaysCheck::Numeric:
        break;
    }

    if (billing_data && access_text == access_key && secret_text == secret_key)
        return finish_query(days_text);

    fetch(access_text, secret_text, days_text);
}

void LoginWindow::refresh()
{
    if (busy() || !billing_data)
        return;
    fetch(access_key, secret_key, QString::number(shown_window_));
}

void LoginWindow::fetch(const QString& access_text, const QString& secret_text, const QString& days_text)
{
    if (!client_)
        client_ = std::make_unique<BillingClient>(billing_url_, client_options_);
    set_busy(true);
    client_->fetch_billing_data(
        access_text, secret_text,
        [=, this](FetchResult result) {
            if (auto* list = std::get_if<UsageList>(&result)) {
                billing_data = std::move(*list);
                access_key = access_text;
                secret_key = secret_text;
                fetched_at = QDateTime::currentDateTimeUtc();
                // From the form, the result screen takes the focus from Cancel before the form
                // is unlocked, so that the focus passes nothing on its way.
                const bool from_form = isVisible();
                if (!from_form)
                    set_busy(false);
                finish_query(days_text);
                if (from_form)
                    set_busy(false);
                return;
            }
            set_busy(false);
            if (std::holds_alternative<Rejected>(result)) {
                invalid_about(access, QStringLiteral("Error: could not connect, please check your keys again."));
            } else if (auto* failure = std::get_if<Failed>(&result)) {
                invalid(failure->description);
            } else {
                // The form is back as it was, or the figures shown stay; nothing else says so.
                announce(this, tr("Cancelled"));
            }
        },
        [this](const FetchProgress& progress) { show_progress(progress); });
}

void LoginWindow::cancelBtn()
{
    // busy() is true only with a client, so the pointer needs no test of its own. The form is
    // unlocked by the callback in fetch(), not here.
    if (busy())
        client_->cancel();
}

void LoginWindow::finish_query(const QString& days_text)
{
    std::int64_t window = 0;
    try {
        window = convert_days(days_text);
    } catch (const std::exception& e) {
        return invalid_about(days, QString::fromUtf8(e.what()));
    }
    try {
        // The total, its days and the series from one scan, so that the days add up to the total.
        EgressWindow result = compute->get_egress_window(*billing_data, window, std::chrono::system_clock::now());
        MainWindow::egress_size = QString::fromStdString(result.size);
        MainWindow::egress_days = QString::number(result.day_count);
        emit figures_published(ResultFigures{std::move(result.series),
                                             QueryBasis{window, result.day_count, billing_data->empty()}, fetched_at});
        shown_window_ = window;
    } catch (const std::exception& e) {
        return invalid(QString::fromUtf8(e.what()));
    }
    reset();
    sm->set_current(QStringLiteral("main"));
}

void LoginWindow::reset()
{
    // The keys stay in place, so the next query needs only a number of days.
    days->setText(QString());
}

void LoginWindow::invalid(const QString& text)
{
    // A failure of the request: Log in, to try again.
    open_invalid(login_button_, text);
}

void LoginWindow::invalid_about(QLineEdit* field, const QString& text)
{
    open_invalid(field, text);
}

void LoginWindow::open_invalid(QWidget* next, const QString& text)
{
    QDialog* popup = open_error_popup(this, text);
    // Once the message is read, the focus goes to what it is about. On the result screen (a
    // refresh) it stays.
    connect(popup, &QDialog::finished, this, [this, next = QPointer<QWidget>(next)] {
        if (!next || !isVisible() || !next->isEnabled())
            return;
        next->setFocus(Qt::OtherFocusReason);
        if (auto* input = qobject_cast<QLineEdit*>(next.data()))
            input->selectAll();
    });
}

void LoginWindow::on_enter()
{
    // A secret shown before leaving the screen is not left on display for whoever comes next.
    if (show_secret_)
        show_secret_->setChecked(false);
    // Unchecking a toggle that is already off sends no signal, and the layout may have no toggle,
    // so the mask is also set directly.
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
    // With every field filled the focus goes to the days, the value that can change without a new
    // request.
    days->setFocus();
}

void LoginWindow::set_busy(bool busy)
{
    if (busy) {
        progress_spoken_.start();
        show_progress({});
    }
    const auto lock_form_if_busy = [&] {
        for (QWidget* w : {static_cast<QWidget*>(access.data()), static_cast<QWidget*>(secret.data()),
                           static_cast<QWidget*>(days.data()), static_cast<QWidget*>(login_button_.data()),
                           static_cast<QWidget*>(show_secret_.data())}) {
            if (w)
                w->setEnabled(!busy);
        }
    };
    const auto show_busy_row = [&] {
        // Keep the layout from jumping: the busy row keeps its place while hidden.
        for (QWidget* w : {static_cast<QWidget*>(busy_.data()), static_cast<QWidget*>(busy_text_.data()),
                           static_cast<QWidget*>(cancel_button_.data())}) {
            if (!w)
                continue;
            QSizePolicy policy = w->sizePolicy();
            policy.setRetainSizeWhenHidden(true);
            w->setSizePolicy(policy);
            w->setVisible(busy);
        }
    };
    // The focus moves before the control it is on is locked or hidden, which would hand it on
    // along the Tab order, and a screen reader would speak each control it passed (Log in, the
    // demo's list). Only while the form shows: a refresh leaves the focus on the result screen.
    if (busy) {
        show_busy_row();
        if (cancel_button_ && isVisible())
            cancel_button_->setFocus();
        lock_form_if_busy();
    } else {
        lock_form_if_busy();
        if (access && isVisible())
            focus_first_empty();
        show_busy_row();
    }
    // Esc means nothing here otherwise, and popups over this screen take it for themselves.
    if (escape_)
        escape_->setEnabled(busy);
    emit busy_changed(busy);
}

void LoginWindow::show_progress(const FetchProgress& progress)
{
    const QString text = progress_text(progress);
    if (busy_text_)
        busy_text_->setText(text);
    emit progress_changed(progress);
    if (!busy_)
        return;
    const int percent = progress_percent(progress);
    if (percent < 0) {
        busy_->setRange(0, 0); // moves without telling how far
    } else {
        busy_->setRange(0, 100);
        busy_->setValue(percent);
    }
    // A screen reader on the bar hears the line too.
    if (busy_->accessibleDescription() != text)
        busy_->setAccessibleDescription(text);
    // And wherever the focus is, about every 10 s, as a screen reader speaks a progress bar.
    if (progress.stage == FetchProgress::Stage::Receiving && progress_spoken_.hasExpired(10'000)) {
        announce(this, spoken_progress_text(progress));
        progress_spoken_.start();
    }
}

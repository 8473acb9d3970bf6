#pragma once

#include "answer/usage_list.h"
#include "billing/billing_client.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
struct ResultFigures;
class QProgressBar;
class QPushButton;
class QShortcut;
class QToolButton;

// Where the login screen's requests go, and what it tells the user about it.
struct BillingSetup {
    QString base_url;
    billing::BillingClientOptions options;
    // Shown at the foot of the login screen when not empty (the demo names its sample keys).
    QString hint;
};

// The login screen, "login": the form, its checks, and the cache of the last accepted account.
class LoginWindow : public QWidget {
    Q_OBJECT

public:
    explicit LoginWindow(QWidget* parent = nullptr);

    // Set up from the layout by bind().
    QPointer<QLineEdit> access;
    QPointer<QLineEdit> secret;
    QPointer<QLineEdit> days;

    // The usage list of the last key pair the service accepted, and that pair (trimmed).
    std::optional<billing::UsageList> billing_data;
    QString access_key;
    QString secret_key;
    // When that list was fetched.
    QDateTime fetched_at;

    // Finds this screen's widgets in the loaded layout and notes where requests go; throws
    // FailureError naming any widget that is missing. The billing client itself is made at
    // the first request: nothing of the network is needed to show the form.
    void bind(const BillingSetup& setup);

    void loginBtn();
    // Fetches the cached key pair's usage list again and shows the last window's figures over it.
    // A failure is shown as any other, and the cached list and the figures shown stay.
    void refresh();
    // Ends the request under way (the Cancel button, or Esc while busy): the form comes back as
    // it was, with nothing shown and nothing cached.
    void cancelBtn();
    void reset();
    void invalid(const QString& text);
    Q_INVOKABLE void on_enter();

    // Whether a request is under way (the form is locked meanwhile).
    bool busy() const;
    // Null until the first request.
    billing::BillingClient* billing_client() const { return client_.get(); }

signals:
    // A request starts (true) or ends (false).
    void busy_changed(bool busy);
    // Where the request under way is, as the busy row shows it.
    void progress_changed(const billing::FetchProgress& progress);
    // A query's figures beside egress_size and egress_days, just before the switch to "main".
    void figures_published(const ResultFigures& figures);

private:
    // Fetches the pair's list, caches it, and shows the days' figures over it.
    void fetch(const QString& access_text, const QString& secret_text, const QString& days_text);
    void finish_query(const QString& days_text);
    // invalid(), the focus going to `field` once the popup is closed.
    void invalid_about(QLineEdit* field, const QString& text);
    // The popup with `text`; closed, it leaves the focus on `next` (a field to correct, or Log in).
    void open_invalid(QWidget* next, const QString& text);
    void set_busy(bool busy);
    void show_progress(const billing::FetchProgress& progress);
    void focus_first_empty();

    QPointer<QPushButton> login_button_;
    QPointer<QToolButton> show_secret_;
    QPointer<QProgressBar> busy_;
    QPointer<QLabel> busy_text_;
    QPointer<QPushButton> cancel_button_;
    QPointer<QShortcut> escape_;
    // Made at the first request: nothing of the network is set up before the form is shown.
    std::unique_ptr<billing::BillingClient> client_;
    billing::BillingClientOptions client_options_;
    QString billing_url_; // for the About box and the client
    // Since the request began, or its progress was last announced.
    QElapsedTimer progress_spoken_;
    // The days of the last query shown, which a refresh shows again.
    std::int64_t shown_window_ = 0;
};

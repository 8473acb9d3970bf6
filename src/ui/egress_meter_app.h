#pragma once

#include "ui/login_window.h"

#include <QApplication>
#include <QMargins>
#include <QSize>
#include <QStringList>

#include <memory>
#include <utility>

class Compute;
class WindowManager;

// The process-wide screen manager and computation, made by EgressMeterApp::build().
extern WindowManager* sm;
extern Compute* compute;

// The application object: a QApplication whose build() makes the window's content from the
// layout file and returns its root, the screen manager.
class EgressMeterApp : public QApplication {
    Q_OBJECT

public:
    // The window's size where its screens need no more; a form that needs more height (the demo's,
    // with its list of accounts) makes the window taller rather than squeezed.
    static constexpr QSize window_size{440, 600};

    EgressMeterApp(int& argc, char** argv);
    ~EgressMeterApp() override;

    // Where the login screen's requests go; takes effect at the next build().
    void set_billing(BillingSetup billing) { billing_ = std::move(billing); }
    // Folders searched for the layout file and its image, first to last; by default "resources"
    // beside the program and share/egress-meter/resources of an installed tree.
    void set_resource_dirs(QStringList dirs) { resource_dirs_ = std::move(dirs); }

    // Loads resources:my.ui and makes `sm` with its screens "login" and "main", and `compute`.
    // A second call replaces them. Throws FailureError when the layout is missing, broken or
    // lacks a widget the screens need.
    WindowManager* build();
    // build(), then shows the window and runs until it is closed. A layout that cannot be loaded
    // ends start-up with a message box and exit code 1.
    int run();

    // The window's icon, from the PNGs compiled into the program. build() arranges for it to be set
    // just after the window is first painted; nothing else needs it sooner.
    void set_program_icon();

    // Whether a palette is a dark desktop's: its window colour is darker than mid-grey.
    static bool is_dark(const QPalette& palette);
    // Gives the window the layout's dark variant (its style sheet's rules under #sm[dark="true"])
    // when the application's palette is dark, the light one otherwise. build() calls it, and so
    // does a change of the desktop's palette.
    void apply_theme();

    // Opens the About box over the current screen (the About buttons and F1 on every screen).
    void open_about();

    // The window's size on a screen whose free area is `available`, the window's frame taking
    // `frame` around it: `wanted` where that fits, else as much as the area leaves.
    static QSize fitted_window_size(QSize available, QMargins frame, QSize wanted = window_size);
    // Sizes the window for the screen it is on. Where the screen is too small for the window, the
    // screens' content scrolls inside the smaller window, so that every control stays in reach.
    void fit_window();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch_screen();

    BillingSetup billing_;
    QStringList resource_dirs_;
    // window_size, or taller where the form needs it.
    QSize wanted_size_ = window_size;
    std::unique_ptr<WindowManager> sm_;
    std::unique_ptr<Compute> compute_;
    bool awaiting_first_paint_ = false;
};

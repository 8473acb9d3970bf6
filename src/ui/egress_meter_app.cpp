#include "ui/egress_meter_app.h"

#include "compute/compute.h"
#include "egress_version.h"
#include "text/failure_text.h"
#include "ui/about_box.h"
#include "ui/accessible_events.h"
#include "ui/accessible_roles.h"
#include "ui/daily_chart.h"
#include "ui/main_window.h"
#include "ui/window_manager.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

WindowManager* sm = nullptr;
Compute* compute = nullptr;

namespace {

// Lets the layout file name this program's own screen classes.
class UiLoader : public QUiLoader {
public:
    QWidget* createWidget(const QString& class_name, QWidget* parent, const QString& name) override
    {
        QWidget* widget = nullptr;
        if (class_name == QLatin1String("WindowManager"))
            widget = new WindowManager(parent);
        else if (class_name == QLatin1String("LoginWindow"))
            widget = new LoginWindow(parent);
        else if (class_name == QLatin1String("MainWindow"))
            widget = new MainWindow(parent);
        else if (class_name == QLatin1String("DailyChart"))
            widget = new DailyChart(parent);
        else
            return QUiLoader::createWidget(class_name, parent, name);
        widget->setObjectName(name);
        return widget;
    }
};

template <class Screen>
Screen* screen_of(WindowManager& manager, const char* name)
{
    auto* screen = qobject_cast<Screen*>(manager.screen(QString::fromLatin1(name)));
    if (!screen)
        throw FailureError({.failure = Failure::LayoutLacksScreen,
                            .detail = QString::fromLatin1(Screen::staticMetaObject.className()),
                            .name = QString::fromLatin1(name)});
    return screen;
}

// Below this the form is too cramped to use; the window keeps at least this much.
constexpr QSize smallest_window{260, 240};

// Puts the screen's content under a scroll area of its own, so that a window smaller than the
// layout was made for still reaches every control. The content keeps the layout's own height.
void make_scrollable(QWidget* screen, int content_height)
{
    const QString scroll_name = screen->objectName() + QStringLiteral("_scroll");
    if (screen->findChild<QScrollArea*>(scroll_name, Qt::FindDirectChildrenOnly))
        return;
    auto* content = new QWidget;
    content->setObjectName(screen->objectName() + QStringLiteral("_content"));
    // Takes the layout off the screen, with the widgets in it.
    content->setLayout(screen->layout());
    content->setMinimumHeight(content_height);
    auto* scroll = new QScrollArea(screen);
    scroll->setObjectName(scroll_name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    // The window's background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // The scroll area follows the focus by Tab only; a screen that puts the focus on a control of
    // its own (Log out, on entering the result screen) must bring it into view too.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        if (now && scroll->widget()->isAncestorOf(now))
            scroll->ensureWidgetVisible(now);
    });
}

// The height the screen's layout asks for at that width, its style sheet applied: squeezed into
// less, its controls would overlap.
int needed_height(QWidget* screen, int width)
{
    screen->ensurePolished();
    const QLayout* layout = screen->layout();
    if (!layout)
        return 0;
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

// An action of the whole window: its key works on every screen.
void add_window_action(QWidget* window, const char* name, const QKeySequence& key, QObject* context,
                       std::function<void()> slot)
{
    auto* action = new QAction(window);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, context, std::move(slot));
    window->addAction(action);
}

// Return and Enter press a focused button, as Space does: outside dialogs Qt leaves them to
// shortcuts. The shortcut-override step claims the key, so that no shortcut takes it first.
bool presses_focused_button(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!button || !button->isEnabled() || (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    event->accept();
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
        button->click();
    return true;
}

} // namespace

EgressMeterApp::EgressMeterApp(int& argc, char** argv) : QApplication(argc, argv)
{
    const QString here = applicationDirPath();
    resource_dirs_ = {here + QStringLiteral("/resources"), here + QStringLiteral("/../share/egress-meter/resources")};
    setApplicationName(QStringLiteral("Egress Meter"));
    setApplicationVersion(QString::fromLatin1(egress_version));
    setDesktopFileName(QString::fromLatin1(egress_app_id));
    install_accessible_roles();
    install_accessible_events();
    installEventFilter(this);
}

bool EgressMeterApp::eventFilter(QObject* watched, QEvent* event)
{
    if (kept_by_screen_reader(event))
        return true;
    if (presses_focused_button(watched, event))
        return true;
    if (watched == sm_.get() && event->type() == QEvent::ApplicationPaletteChange)
        apply_theme();
    // Once the window has been painted, the icon follows in the next turn of the event loop, and
    // the window's size is checked again with its frame, which the window system gives only now.
    if (awaiting_first_paint_ && watched == sm_.get() && event->type() == QEvent::Paint) {
        awaiting_first_paint_ = false;
        QMetaObject::invokeMethod(this, &EgressMeterApp::set_program_icon, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &EgressMeterApp::watch_screen, Qt::QueuedConnection);
    }
    return QApplication::eventFilter(watched, event);
}

bool EgressMeterApp::is_dark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

void EgressMeterApp::apply_theme()
{
    if (!sm_)
        return;
    const bool dark = is_dark(palette());
    const QVariant before = sm_->property("dark");
    if (before.isValid() && before.toBool() == dark)
        return;
    sm_->setProperty("dark", dark);
    // Rules that test a property are matched when a widget is polished, and the loader polishes
    // some: the style sheet is set again to match them anew. A window that starts light needs
    // none of that, as no dark rule matched before the property was there.
    if (dark || before.isValid())
        sm_->setStyleSheet(sm_->styleSheet());
    // The inputs' placeholder text, which the style sheet cannot colour, on the inputs' background.
    for (QLineEdit* input : sm_->findChildren<QLineEdit*>()) {
        QPalette colours = input->palette();
        colours.setColor(QPalette::PlaceholderText, dark ? QColor(0x9a, 0xa7, 0xb4) : QColor(0x6b, 0x77, 0x85));
        input->setPalette(colours);
    }
}

void EgressMeterApp::open_about()
{
    if (sm_ && sm_->currentWidget())
        open_about_box(sm_->currentWidget(), billing_.base_url);
}

QSize EgressMeterApp::fitted_window_size(QSize available, QMargins frame, QSize wanted)
{
    return wanted.boundedTo(available.shrunkBy(frame)).expandedTo(smallest_window);
}

namespace {

// Where a window whose frame is `frame` in size opens on a screen's free area `area`: centred in
// it, and at its top or left edge where the window is as tall or as wide as the area.
QPoint centred_in(const QRect& area, QSize frame)
{
    return area.topLeft() +
        QPoint(std::max(0, (area.width() - frame.width()) / 2), std::max(0, (area.height() - frame.height()) / 2));
}

} // namespace

void EgressMeterApp::fit_window()
{
    if (!sm_)
        return;
    // WindowManager::screen(name) hides the widget's own.
    const QScreen* screen = sm_->QWidget::screen();
    const QRect available = screen->availableGeometry();
    const QMargins frame = sm_->windowHandle() ? sm_->windowHandle()->frameMargins() : QMargins();
    const QSize size = fitted_window_size(available.size(), frame, wanted_size_);
    if (size != wanted_size_) {
        for (int i = 0; i < sm_->count(); ++i)
            make_scrollable(sm_->widget(i), wanted_size_.height());
    }
    sm_->setFixedSize(size);
    // The window opens centred on the free area, at any scale. Its frame is known only once it has
    // been painted, when this runs again: a window whose frame then reaches past the area, or that
    // a change of screen leaves past it, is centred again, frame and all.
    if (!sm_->isVisible() || !available.contains(sm_->frameGeometry()))
        sm_->move(centred_in(available, sm_->frameGeometry().size()));
}

void EgressMeterApp::watch_screen()
{
    if (!sm_ || !sm_->windowHandle())
        return;
    fit_window();
    connect(sm_->windowHandle(), &QWindow::screenChanged, this, &EgressMeterApp::fit_window, Qt::UniqueConnection);
    for (QScreen* screen : screens())
        connect(screen, &QScreen::availableGeometryChanged, this, &EgressMeterApp::fit_window, Qt::UniqueConnection);
}

void EgressMeterApp::set_program_icon()
{
    if (!windowIcon().availableSizes().isEmpty())
        return;
    // QIcon::addFile decodes each PNG as it is added, size given or not, and the window system
    // then converts every size for the window: a few milliseconds that would otherwise come before
    // the window appears.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addFile(QStringLiteral(":/icons/egress-meter-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
}

EgressMeterApp::~EgressMeterApp()
{
    sm = nullptr;
    compute = nullptr;
}

WindowManager* EgressMeterApp::build()
{
    sm = nullptr;
    sm_.reset();
    QDir::setSearchPaths(QStringLiteral("resources"), resource_dirs_);

    QFile file(QStringLiteral("resources:my.ui"));
    if (!file.open(QIODevice::ReadOnly))
        throw FailureError({.failure = Failure::LayoutNotFound, .places = resource_dirs_});
    // The layout is loaded with Qt's plugin folders set aside. The loader would load every Qt
    // Designer plugin installed on the machine (some pull in whole Qt modules), and the first image
    // read, the background, would load every image format plugin installed, each asked whether it
    // reads PNG before Qt's own reader gets the file; yet the layout names only standard widgets and
    // this program's own screens, and its one image is a PNG.
    const QStringList library_paths = QCoreApplication::libraryPaths();
    std::unique_ptr<QWidget> root;
    QString load_error;
    {
        QCoreApplication::setLibraryPaths({});
        const auto restore = qScopeGuard([&] { QCoreApplication::setLibraryPaths(library_paths); });
        UiLoader loader;
        root.reset(loader.load(&file));
        load_error = loader.errorString();
    }
    auto* manager = qobject_cast<WindowManager*>(root.get());
    if (!manager)
        throw FailureError(root ? FailureFacts{.failure = Failure::LayoutWithoutManager}
                                : FailureFacts{.failure = Failure::LayoutNotLoaded, .detail = load_error});
    root.release();
    sm_.reset(manager);
    // A window of fixed size: a title, minimise and close, and no maximise button that would do
    // nothing. The window system's window is not made yet and takes the flags when it is;
    // setWindowFlags() would re-parent the window and polish every widget of both screens anew
    // (2 ms of start-up, and the inputs' placeholder colour lost).
    manager->overrideWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Before anything is polished, so that the style sheet's rules match the theme at once.
    apply_theme();

    LoginWindow* login = screen_of<LoginWindow>(*manager, "login");
    MainWindow* main = screen_of<MainWindow>(*manager, "main");
    login->bind(billing_);
    main->bind();
    // The result screen gets its figures from the login screen, and refreshes through it.
    connect(login, &LoginWindow::figures_published, main, &MainWindow::set_figures);
    connect(login, &LoginWindow::busy_changed, main, &MainWindow::fetch_busy);
    connect(login, &LoginWindow::progress_changed, main, &MainWindow::fetch_progress);
    connect(main, &MainWindow::refresh_requested, login, &LoginWindow::refresh);
    connect(main, &MainWindow::cancel_requested, login, &LoginWindow::cancelBtn);
    wanted_size_ =
        QSize(window_size.width(), std::max(window_size.height(), needed_height(login, window_size.width())));
    compute_ = std::make_unique<Compute>();
    compute = compute_.get();

    // The About buttons of both screens, and the keys of the whole window: F1, and closing it.
    for (const char* name : {"about_button", "result_about_button"})
        if (auto* about = manager->findChild<QToolButton*>(QString::fromLatin1(name)))
            connect(about, &QToolButton::clicked, this, &EgressMeterApp::open_about);
    add_window_action(manager, "about_action", QKeySequence::HelpContents, this, [this] { open_about(); });
    add_window_action(manager, "quit_action", QKeySequence(Qt::CTRL | Qt::Key_Q), this, [] { closeAllWindows(); });
    add_window_action(manager, "close_action", QKeySequence(Qt::CTRL | Qt::Key_W), manager,
                      [manager] { manager->close(); });

    // The window's size is the program's, not the layout's: set before it is ever shown.
    fit_window();
    // With the size fixed, the screens' own minimum sizes are never used; left to the default
    // constraint, the layout would still work them out when the window is first shown, and with
    // them lay out the hidden result screen (its fonts, its chart) before the login screen appears.
    manager->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    manager->setWindowTitle(QStringLiteral("Egress Meter"));
    sm = manager;
    sm->set_current(QStringLiteral("login"));
    awaiting_first_paint_ = true;
    return sm;
}

int EgressMeterApp::run()
{
    try {
        build();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Egress Meter cannot start"), QString::fromUtf8(e.what()));
        return 1;
    }
    sm->show();
    return exec();
}

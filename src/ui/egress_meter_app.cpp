#include "ui/egress_meter_app.h"

#include "compute/compute.h"
#include "egress_version.h"
#include "ui/daily_chart.h"
#include "ui/main_window.h"
#include "ui/window_manager.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QScopeGuard>
#include <QUiLoader>

#include <exception>
#include <stdexcept>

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
        throw std::runtime_error(std::string("The layout file has no ") + Screen::staticMetaObject.className() +
                                 " screen called \"" + name + "\".");
    return screen;
}

} // namespace

EgressMeterApp::EgressMeterApp(int& argc, char** argv) : QApplication(argc, argv)
{
    const QString here = applicationDirPath();
    resource_dirs_ = {here + QStringLiteral("/resources"), here + QStringLiteral("/../share/egress-meter/resources")};
    setApplicationName(QStringLiteral("Egress Meter"));
    setApplicationVersion(QString::fromLatin1(egress_version));
    setDesktopFileName(QString::fromLatin1(egress_app_id));
}

bool EgressMeterApp::eventFilter(QObject* watched, QEvent* event)
{
    // Once the window has been painted, the icon follows in the next turn of the event loop.
    if (watched == sm_.get() && event->type() == QEvent::Paint) {
        sm_->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &EgressMeterApp::set_program_icon, Qt::QueuedConnection);
    }
    return QApplication::eventFilter(watched, event);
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
        throw std::runtime_error("The layout file my.ui was not found. It belongs in: " +
                                 resource_dirs_.join(QStringLiteral(" or ")).toStdString());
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
        throw std::runtime_error("The layout file my.ui could not be used: " +
                                 (root ? std::string("its top widget is not a WindowManager.")
                                       : load_error.toStdString()));
    root.release();
    sm_.reset(manager);

    LoginWindow* login = screen_of<LoginWindow>(*manager, "login");
    MainWindow* main = screen_of<MainWindow>(*manager, "main");
    login->bind(billing_);
    main->bind();
    compute_ = std::make_unique<Compute>();
    compute = compute_.get();

    // The window's size is the program's, not the layout's: set before it is ever shown.
    manager->setFixedSize(window_size);
    // With the size fixed, the screens' own minimum sizes are never used; left to the default
    // constraint, the layout would still work them out when the window is first shown, and with
    // them lay out the hidden result screen (its fonts, its chart) before the login screen appears.
    manager->layout()->setSizeConstraint(QLayout::SetNoConstraint);
    manager->setWindowTitle(QStringLiteral("Egress Meter"));
    sm = manager;
    sm->set_current(QStringLiteral("login"));
    if (windowIcon().availableSizes().isEmpty())
        manager->installEventFilter(this);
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

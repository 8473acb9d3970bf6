#include "ui/announcement.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>

#include <oleauto.h>
// uiautomationcore.h only: MinGW's uiautomationcoreapi.h does not compile as C++.
#include <uiautomationcore.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Narrator and NVDA speak a UI Automation notification (Windows 10 1709 and later), and Qt 6.4
// raises none: it ignores a shown widget and plays only a sound for an alert. Both calls are looked
// up as the program runs, since older Windows lacks the second, and MinGW's headers declare
// neither.
void notify_windows_screen_readers(QWidget* window, const QString& text)
{
    using HostProvider = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
    using RaiseNotification = HRESULT(WINAPI*)(IRawElementProviderSimple*, int, int, BSTR, BSTR);
    static const HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
    static const auto host = core
        ? reinterpret_cast<HostProvider>(reinterpret_cast<void*>(GetProcAddress(core, "UiaHostProviderFromHwnd")))
        : nullptr;
    static const auto raise = core ? reinterpret_cast<RaiseNotification>(
                                         reinterpret_cast<void*>(GetProcAddress(core, "UiaRaiseNotificationEvent")))
                                   : nullptr;
    IRawElementProviderSimple* provider = nullptr;
    if (!host || !raise || FAILED(host(reinterpret_cast<HWND>(window->winId()), &provider)) || !provider)
        return;
    BSTR said = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()));
    BSTR id = SysAllocString(L"egress-meter-announcement");
    // NotificationKind_Other, NotificationProcessing_MostRecent: a newer one replaces one not yet said.
    raise(provider, 4, 3, said, id);
    SysFreeString(id);
    SysFreeString(said);
    provider->Release();
}
#endif

} // namespace

void announce(QWidget* anywhere, const QString& text)
{
    QWidget* window = anywhere->window();
    const QString name = QStringLiteral("announcement");
    auto* line = window->findChild<QLabel*>(name, Qt::FindDirectChildrenOnly);
    if (!line) {
        line = new QLabel(window);
        line->setObjectName(name);
        line->setTextFormat(Qt::PlainText);
        line->setGeometry(0, 0, 0, 0);
        auto* timer = new QTimer(line);
        timer->setSingleShot(true);
        timer->setInterval(5000);
        QObject::connect(timer, &QTimer::timeout, line, &QLabel::hide);
    }
    // Shown anew each time: a screen reader speaks a notification as it appears.
    line->hide();
    line->setText(text);
    line->setAccessibleName(text);
    line->show();
    line->findChild<QTimer*>()->start();
#ifdef Q_OS_WIN
    // Only a window of the Windows platform has an HWND (not one of the tests' offscreen platform).
    if (window->isVisible() && QGuiApplication::platformName() == QLatin1String("windows"))
        notify_windows_screen_readers(window, text);
#endif
}

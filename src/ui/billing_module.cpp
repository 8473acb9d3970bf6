/*
 * Finds the billing module on disk, checks that it fits this program and passes calls on to its
 * entry points. make_client() and tls_library() both go through load(), which searches the folders
 * until it meets the file and remembers the entry points after the first success. The remembered
 * entry points and the chosen folders are shared by all the functions here; set_search_dirs()
 * changes both together.
 */
#include "ui/billing_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace billing_module {
namespace {

QStringList& chosen_dirs()
{
    // Made at the first call, so it exists even if it is needed while other static objects are
    // still being set up.
    static QStringList dirs;
    return dirs;
}

struct EntryPoints {
    EgressBillingMakeClientFn make_client = nullptr;
    EgressBillingTlsLibraryFn tls_library = nullptr;
};

// Holds either both entry points or neither, as load() stores only a complete set; testing one of
// them is therefore enough.
EntryPoints loaded;

// The module's entry points, loading it if need be; on failure none, and `error` says why. A failed
// load is tried again next time: nothing is kept of it.
EntryPoints load(QString* error)
{
    if (loaded.make_client)
        return loaded;

    const QString incomplete = QStringLiteral("The installation of Egress Meter is incomplete: reinstall it.");
    const QStringList dirs = search_dirs();
    // The first folder that has the file decides: if that file fails to load or does not fit, the
    // later folders are not tried.
    for (const QString& dir : dirs) {
        const QString path = QDir(dir).filePath(file_name());
        if (!QFileInfo::exists(path))
            continue;
        // Without unload() the module stays loaded once this object is gone, as clients and the
        // strings the module made live on.
        QLibrary library(path);
        if (!library.load()) {
            *error = QStringLiteral("The network part of Egress Meter, %1, could not be loaded (%2), so no request "
                                    "could be made. %3")
                         .arg(QDir::toNativeSeparators(path), library.errorString(), incomplete);
            return {};
        }
        // The casts tell the compiler what the functions look like, and nothing checks them. So
        // the version is compared before either of the other two is called.
        const auto abi = reinterpret_cast<EgressBillingAbiFn>(library.resolve("egress_billing_abi_version"));
        EntryPoints found{
            reinterpret_cast<EgressBillingMakeClientFn>(library.resolve("egress_billing_make_client")),
            reinterpret_cast<EgressBillingTlsLibraryFn>(library.resolve("egress_billing_tls_library"))};
        if (!abi || abi() != egress_billing_abi || !found.make_client || !found.tls_library) {
            *error = QStringLiteral("The network part of Egress Meter, %1, belongs to another version of the program, "
                                    "so no request could be made. %2")
                         .arg(QDir::toNativeSeparators(path), incomplete);
            // Without this the rejected module would stay loaded, as the QLibrary object does not
            // unload it when it goes.
            library.unload();
            return {};
        }
        loaded = found;
        return loaded;
    }
    QStringList shown;
    for (const QString& dir : dirs)
        shown << QDir::toNativeSeparators(dir);
    *error = QStringLiteral("The network part of Egress Meter, %1, was not found (looked in: %2), so no request "
                            "could be made. %3")
                 .arg(file_name(), shown.join(QStringLiteral(", ")), incomplete);
    return {};
}

} // namespace

QString file_name()
{
    return QStringLiteral(EGRESS_BILLING_MODULE_FILE);
}

QStringList search_dirs()
{
    if (!chosen_dirs().isEmpty())
        return chosen_dirs();
    const QDir program_dir(QCoreApplication::applicationDirPath());
    QStringList dirs{program_dir.absolutePath(),
                     QDir::cleanPath(program_dir.absoluteFilePath(QStringLiteral(EGRESS_BILLING_MODULE_DIR_FROM_BIN)))};
    // The two paths can be the same folder, which would otherwise be searched and named in the
    // error message twice.
    dirs.removeDuplicates();
    return dirs;
}

void set_search_dirs(QStringList dirs)
{
    chosen_dirs() = std::move(dirs);
    // Only the pointers are forgotten. A module loaded earlier stays in the process, so clients
    // made from it keep their code.
    loaded = {};
}

// `error` must not be null, as a failed load writes through it unchecked; a successful load leaves
// it untouched. The caller owns the client.
std::unique_ptr<BillingPort> make_client(const QString& base_url, const BillingClientOptions& options, QString* error)
{
    const EntryPoints entry = load(error);
    if (!entry.make_client)
        return nullptr;
    return std::unique_ptr<BillingPort>(entry.make_client(&base_url, &options));
}

// Asking loads the module if that has not happened yet. The detailed reason for a failure is
// dropped here in favour of a shorter text.
QString tls_library()
{
    QString error;
    const EntryPoints entry = load(&error);
    if (!entry.tls_library)
        return QStringLiteral("details unavailable (the network part of Egress Meter, %1, could not be loaded)")
            .arg(file_name());
    QString text;
    entry.tls_library(&text);
    return text;
}

} // namespace billing_module

#pragma once
// Runs a test program inside a private D-Bus session with an unlocked GNOME keyring, so that the
// credential store talks to a real Secret Service without touching the user's own keyring. The program
// starts itself again under `dbus-run-session` (its home and data folders in a fresh temporary folder);
// the inner run calls run_tests.
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace mirelund::test {

inline constexpr const char* SECRET_SERVICE_SESSION_VAR = "MIRELUND_SECRET_SERVICE_SESSION";

inline int run_under_secret_service(int argc, char** argv, const std::function<int(int, char**)>& run_tests)
{
    if (qEnvironmentVariable(SECRET_SERVICE_SESSION_VAR) == QLatin1String("1"))
        return run_tests(argc, argv);

    QTemporaryDir home;
    if (!home.isValid())
        return 3;
    for (const char* sub : {"data", "config", "cache", "run"})
        QDir(home.path()).mkpath(sub);
    QFile::setPermissions(home.path() + "/run",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const pid_t child = fork();
    if (child < 0)
        return 3;
    if (child == 0) {
        const QByteArray root = QFile::encodeName(home.path());
        setenv("HOME", root.constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").constData(), 1);
        setenv(SECRET_SERVICE_SESSION_VAR, "1", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::vector<std::string> args = {
            "dbus-run-session",
            "--",
            "sh",
            "-c",
            "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"$@\"",
            "sh"};
        for (int i = 0; i < argc; ++i)
            args.emplace_back(argv[i]);
        std::vector<char*> raw;
        for (std::string& a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace mirelund::test

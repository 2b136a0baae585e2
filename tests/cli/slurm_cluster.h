// A one-node Slurm cluster of its own inside a test folder: its own munged
// (own key and socket), slurmctld and slurmd with their own configuration,
// ports, state, spool, log and pid files. SLURM_CONF points this process and
// its children (sbatch, squeue, pelko-crt) at it. The daemons are children
// of the test: stopped by pid when the cluster goes out of scope, and killed
// by the kernel should the test process die first.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"

namespace pelko::test {

// A daemon kept in the foreground as a child; SIGTERM, then SIGKILL, when
// destroyed.
class Daemon {
public:
    // Starts argv[0], looked up on PATH, with both output streams sent to log. The constructor
    // does not report failure: a failed fork leaves pid_ at -1, and a failed exec ends the child
    // with 127, so in both cases the caller finds out through running().
    Daemon(const std::vector<std::string> &argv, const std::filesystem::path &log) {
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // The close-on-exec flag is not copied by dup2, so the daemon keeps the log as descriptors
        // 1 and 2 only. If the open fails, it writes to the test's own output instead.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have died between fork and prctl, and then no death signal would ever
            // come. A changed parent pid shows this, so the child leaves at once.
            if (::getppid() != parent) ::_exit(127);
            ::setpgid(0, 0);  // Ctrl-C on the test reaches the test only
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        // The child has its own copy, so the parent's is no longer needed.
        if (fd >= 0) ::close(fd);
    }
    ~Daemon() { stop(); }
    // A copy would own the same pid, and two destructors would signal and reap one child.
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Also reaps the child: waitpid gives 0 while it lives and its pid once it has ended. Setting
    // pid_ to -1 then keeps stop() from signalling a number the system may have given to another
    // process.
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // Sends SIGTERM and polls 100 times, 50 ms apart, so a daemon has about 5 seconds to finish
    // before SIGKILL. Calling it again does nothing, because pid_ is -1 by then.
    void stop() {
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it collects the child so that no
        // zombie is left.
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    // Above zero while there is a child to signal and reap, -1 otherwise.
    pid_t pid_ = -1;
};

class SlurmCluster {
public:
    // A failed start does not throw. The reason stays in problem_, so callers check problem()
    // before they submit anything.
    explicit SlurmCluster(const std::filesystem::path &root) : root_(root) { start(); }
    ~SlurmCluster() {
        // ctld_ is null when start() gave up early, and scancel needs a controller that answers.
        if (ctld_ && ctld_->running()) {
            // Nothing of ours keeps running after the test.
            cli::Run({"scancel", "--full", "--user=" + user_});
            // The result is ignored on purpose: after 20 seconds the teardown goes on even with
            // jobs left.
            waitForIdle(std::chrono::seconds(20));
        }
        // Both Slurm daemons authenticate through munged, so it goes last. All three must be down
        // before the socket's folder is removed.
        slurmd_.reset();
        ctld_.reset();
        munged_.reset();
        if (!socketDir_.empty()) {
            // The overload with an error code does not throw for file system errors, which would
            // end the process if it left a destructor.
            std::error_code ec;
            std::filesystem::remove_all(socketDir_, ec);
        }
        ::unsetenv("SLURM_CONF");
    }

    // Empty when the cluster runs; else what went wrong, with the logs.
    const std::string &problem() const { return problem_; }

    // Waits until no job is pending or running; false on timeout.
    bool waitForIdle(std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // Besides pending and running this asks for completing, configuring and suspended
            // jobs, so a job still being cleaned up counts as busy.
            const cli::RunResult r = cli::Run({"squeue", "--noheader", "--states=PD,R,CG,CF,S", "--format=%i"});
            // Empty output counts only with status 0; a squeue that could not reach the controller
            // also prints no jobs, and is asked again.
            if (r.status == 0 && r.out.find_first_not_of(" \n") == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }

    // The .out files hold what a daemon printed, the .log files what it logged itself. A file that
    // does not exist yet gives just its heading.
    std::string logs() const {
        std::string text;
        for (const char *name : {"munged.out", "munged.log", "slurmctld.out", "slurmctld.log", "slurmd.out", "slurmd.log"}) {
            std::ifstream in(root_ / name);
            std::stringstream s;
            s << in.rdbuf();
            std::string t = s.str();
            // Keeps the end, where the cause of a stop usually is: of 5000 bytes, those from 3000
            // on.
            if (t.size() > 2000) t = t.substr(t.size() - 2000);
            text += std::string("--- ") + name + "\n" + t;
        }
        return text;
    }

private:
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
    // back. Gives -1 if either call fails.
    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        int port = -1;
        if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }

    // Returns false so that start() can leave with "return fail(...)". The logs are read at this
    // moment, so they show the state at the failure.
    bool fail(const std::string &what) {
        problem_ = what + "\n" + logs();
        return false;
    }

    // The daemons live in /usr/sbin, which a user's PATH may lack.
    static std::string Find(const std::string &program) {
        // The name is passed as $0 rather than pasted into the script, so the shell does not parse
        // it. An empty result means the program was not found.
        const cli::RunResult r =
            cli::Run({"sh", "-c", "command -v \"$0\" || { [ -x \"/usr/sbin/$0\" ] && echo \"/usr/sbin/$0\"; }", program});
        std::string path = r.status == 0 ? r.out : "";
        while (!path.empty() && path.back() == '\n') path.pop_back();
        return path;
    }

    // Each step needs the one before: key, munged, its socket, the configuration, then the Slurm
    // daemons. A failure leaves early, and the destructor clears up whatever was already set.
    bool start() {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> bin;
        for (const char *p : {"munged", "mungekey", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo"})
            if ((bin[p] = Find(p)).empty())
                return fail(std::string(p) + " is not installed: the farm test needs munge and slurm-wlm (.ci/install-deps)");
        // munged wants every folder above its socket reachable by everyone,
        // which a private TMPDIR need not be; /tmp is.
        char socketDir[] = "/tmp/pelko-munge-XXXXXX";
        if (!::mkdtemp(socketDir)) return fail("cannot create a folder for munged's socket in /tmp");
        // Stored at once so the destructor removes the folder even if a later step fails.
        socketDir_ = socketDir;
        // mkdtemp creates the folder for its owner only (0700), which munged would refuse.
        fs::permissions(socketDir_, fs::perms(0755));
        fs::create_directories(root_);
        fs::permissions(root_, fs::perms(0755));
        for (const char *d : {"state", "spool"}) fs::create_directories(root_ / d);
        const std::string key = (root_ / "munge.key").string(), socket = (socketDir_ / "socket").string();
        const cli::RunResult k = cli::Run({bin["mungekey"], "--create", "--keyfile=" + key});
        if (k.status != 0) return fail("mungekey failed: " + k.err);
        munged_ = std::make_unique<Daemon>(
            std::vector<std::string>{bin["munged"], "--foreground", "--socket=" + socket, "--key-file=" + key,
                                     "--pid-file=" + (root_ / "munged.pid").string(),
                                     "--log-file=" + (root_ / "munged.log").string(),
                                     "--seed-file=" + (root_ / "munged.seed").string()},
            root_ / "munged.out");
        // Waits up to 5 seconds (100 times 50 ms), as the Slurm daemons need the socket when they
        // start.
        for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(socket)) return fail("munged did not start");

        // Zeroed and filled to one byte short, so a cut-off name still ends in a null.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        std::string node = host;
        // The short host name: "build7.lab" gives "build7", and a name without a dot stays whole.
        node = node.substr(0, node.find('.'));
        const int ctldPort = FreePort(), slurmdPort = FreePort();
        const passwd *pw = ::getpwuid(::getuid());
        // The daemons run as whoever runs the test; the destructor cancels jobs by this same name.
        user_ = pw ? pw->pw_name : "root";
        const std::string &user = user_;
        std::ostringstream conf;
        // All paths lie under root_ except the socket. The CPU count is at least 1 because
        // hardware_concurrency may return 0.
        conf << "ClusterName=pelkotest\n"
             << "SlurmctldHost=" << node << "(127.0.0.1)\n"
             << "SlurmctldPort=" << ctldPort << "\n"
             << "SlurmdPort=" << slurmdPort << "\n"
             << "AuthType=auth/munge\nCredType=cred/munge\n"
             << "AuthInfo=socket=" << socket << "\n"
             << "SlurmUser=" << user << "\nSlurmdUser=" << user << "\n"
             << "StateSaveLocation=" << (root_ / "state").string() << "\n"
             << "SlurmdSpoolDir=" << (root_ / "spool").string() << "\n"
             << "SlurmctldPidFile=" << (root_ / "slurmctld.pid").string() << "\n"
             << "SlurmdPidFile=" << (root_ / "slurmd.pid").string() << "\n"
             << "SlurmctldLogFile=" << (root_ / "slurmctld.log").string() << "\n"
             << "SlurmdLogFile=" << (root_ / "slurmd.log").string() << "\n"
             << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
             << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
             << "ReturnToService=2\nMpiDefault=none\n"
             << "JobCompType=jobcomp/none\nAccountingStorageType=accounting_storage/none\n"
             << "NodeName=" << node << " NodeAddr=127.0.0.1 CPUs=" << std::max(1u, std::thread::hardware_concurrency())
             << " State=UNKNOWN\n"
             << "PartitionName=farm Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
        const std::string confPath = (root_ / "slurm.conf").string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a daemon reads it.
        std::ofstream(confPath) << conf.str();
        ::setenv("SLURM_CONF", confPath.c_str(), 1);

        // -D keeps the daemon in the foreground; if it forked away, Daemon would hold the pid of a
        // process that had ended.
        ctld_ = std::make_unique<Daemon>(std::vector<std::string>{bin["slurmctld"], "-D", "-i", "-f", confPath},
                                         root_ / "slurmctld.out");
        // -N must give the NodeName written above, or slurmd would not find its own entry.
        slurmd_ = std::make_unique<Daemon>(std::vector<std::string>{bin["slurmd"], "-D", "-N", node, "-f", confPath},
                                           root_ / "slurmd.out");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            // A daemon that has died ends the wait at once, with its logs, instead of after 60
            // seconds.
            if (!ctld_->running()) return fail("slurmctld stopped");
            if (!slurmd_->running()) return fail("slurmd stopped");
            const cli::RunResult r = cli::Run({"sinfo", "--noheader", "--format=%T"});
            // Only a node that is up and free lets jobs start; other states, or no answer from the
            // controller, are polled again.
            if (r.status == 0 && r.out.find("idle") == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return fail("the node did not become idle within 60 s");
    }

    // socketDir_ stays empty until its folder exists, which tells the destructor whether there is
    // one to remove.
    std::filesystem::path root_, socketDir_;
    std::string user_;
    std::string problem_;
    // Declared in starting order, so members are also destroyed in the reverse order: slurmd,
    // slurmctld, munged.
    std::unique_ptr<Daemon> munged_, ctld_, slurmd_;
};

}  // namespace pelko::test

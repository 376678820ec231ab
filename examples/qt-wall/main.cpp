// qt-wall: a 2x2 wall of players in Qt 5 widgets, each embedded through its widget's
// X11 window id (QWidget::winId()) with the library's C interface, with buttons to
// pause, take snapshots and record. A widget's resize moves and sizes its player.
//   qt_wall [--sound NAME] [--snapshot-dir DIR] [--record-dir DIR] [--frames N] [--control] SOURCE...
// SOURCE is a recording or a live server as ADDR:PORT, given in order to the four
// players (repeated when fewer are given). With --frames N it takes a snapshot of every
// player once each has shown N pictures, prints each player's count and ends (status 0
// when all four snapshots were written, 1 when not or when a source cannot be played:
// one that cannot start, a live source that fails or ends first, or a file read to its
// end with fewer pictures).
// With --control it also takes the screen
// test's commands on its standard input, one a line, each answered with one line:
//   frames N     "ok" once every player has shown N more pictures and they are on the
//                X server
//   positions    "positions N": the position events the players have sent so far
//   geometry     "window ID", "frame I X Y W H" for each widget, "buttons X Y W H"
//   press NAME   presses "pause", "snapshot" or "record"; "ok"
//   resize W H   sizes the window; "ok" once the widgets and players follow
//   quit         ends
#include <mp4player/mp4player.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <arpa/inet.h>
#include <xcb/xcb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kPumpMs = 10; // the library's turn in Qt's loop; pictures come every 40 ms
constexpr int kPlayers = 4;
// A file read to its last 10 KB unit that has shown nothing for this long has nothing
// more to show.
constexpr int64_t kEndQuietMs = 1000;
constexpr unsigned long kUnitBytes = 10 * 1024;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The widget a player lives in: a native window of its own, which the player covers.
class VideoWidget : public QWidget {
public:
    explicit VideoWidget(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_NativeWindow);
        setMinimumSize(MP4P_PICTURE_WIDTH, MP4P_PICTURE_HEIGHT);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
        setAutoFillBackground(true);
    }

    // Made on the GUI thread once the widget has its window.
    bool Play(const std::string& source)
    {
        m_player = mp4p_create(static_cast<unsigned long>(winId()), 0, 0, width(), height());
        if (!m_player || mp4p_set_picture_callback(m_player, &VideoWidget::Shown, this) != MP4P_OK ||
            mp4p_set_event_callback(m_player, &VideoWidget::Event, this) != MP4P_OK)
            return false;
        m_lastActivityMs.store(NowMs());
        const size_t colon = source.rfind(':');
        in_addr address{};
        if (colon != std::string::npos && inet_pton(AF_INET, source.substr(0, colon).c_str(), &address) == 1) {
            m_live = true;
            return mp4p_connect(m_player, source.substr(0, colon).c_str(), std::atoi(source.c_str() + colon + 1)) ==
                   MP4P_OK;
        }
        const unsigned long last = mp4p_load_file(m_player, source.c_str());
        m_units = last != 0 ? (last + 1) / kUnitBytes : 0;
        return last != 0;
    }

    // Nothing more will come: a live playback that failed or ended (its error event),
    // or a file read to its end that has shown nothing for a while.
    bool Finished() const
    {
        if (m_ended.load())
            return true;
        return !m_live && m_position.load() >= m_units && NowMs() - m_lastActivityMs.load() >= kEndQuietMs;
    }

    void Close()
    {
        mp4p_destroy(m_player);
        m_player = nullptr;
    }

    mp4p_player* Player() const { return m_player; }
    unsigned long PicturesShown() const { return m_shown.load(std::memory_order_relaxed); }
    unsigned long Positions() const { return m_positions.load(std::memory_order_relaxed); }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (m_player)
            mp4p_move(m_player, 0, 0, event->size().width(), event->size().height());
    }

private:
    // On the player's thread, after each shown picture.
    static void Shown(void* ctx, const uint8_t*, int, int, int)
    {
        auto* self = static_cast<VideoWidget*>(ctx);
        self->m_shown.fetch_add(1, std::memory_order_relaxed);
        self->m_lastActivityMs.store(NowMs());
    }

    // The position events come on the player's thread; the others from mp4p_pump.
    static void Event(void* ctx, int event, long value)
    {
        auto* self = static_cast<VideoWidget*>(ctx);
        if (event == MP4P_EVENT_POSITION) {
            self->m_positions.fetch_add(1, std::memory_order_relaxed);
            self->m_position.store(static_cast<unsigned long>(value));
            self->m_lastActivityMs.store(NowMs());
        } else if (event == MP4P_EVENT_ERROR) {
            self->m_ended.store(true);
        }
    }

    mp4p_player* m_player = nullptr;
    bool m_live = false;
    unsigned long m_units = 0; // whole 10 KB units of the file
    std::atomic<unsigned long> m_shown{0};
    std::atomic<unsigned long> m_positions{0};
    // --- written on the player's thread (pictures, positions) and by mp4p_pump (the end
    // of a live playback), read by the wall on the GUI thread
    std::atomic<unsigned long> m_position{0};
    std::atomic<int64_t> m_lastActivityMs{0};
    std::atomic<bool> m_ended{false};
};

struct Options {
    std::string sound = "auto";
    std::string snapshotDir = ".";
    std::string recordDir = ".";
    bool control = false;
    bool help = false;
    unsigned long frames = 0; // --frames: end after this many pictures a player
    std::vector<std::string> sources;
};

bool ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--sound" && hasValue)
            o.sound = argv[++i];
        else if (a == "--snapshot-dir" && hasValue)
            o.snapshotDir = argv[++i];
        else if (a == "--record-dir" && hasValue)
            o.recordDir = argv[++i];
        else if (a == "--frames" && hasValue) {
            const long n = std::atol(argv[++i]);
            if (n <= 0)
                return false;
            o.frames = static_cast<unsigned long>(n);
        } else if (a == "--control")
            o.control = true;
        else if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        } else if (a.rfind("--", 0) == 0)
            return false;
        else
            o.sources.push_back(a);
    }
    return !o.sources.empty();
}

void Answer(const std::string& text)
{
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class Wall : public QWidget {
public:
    explicit Wall(const Options& options) : m_options(options)
    {
        setWindowTitle("qt-wall");
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        for (int i = 0; i < kPlayers; ++i) {
            m_videos[i] = new VideoWidget(this);
            grid->addWidget(m_videos[i], i / 2, i % 2);
        }
        layout->addLayout(grid, 1);
        m_bar = new QWidget(this);
        auto* buttons = new QHBoxLayout(m_bar);
        m_pause = new QPushButton("Pause", m_bar);
        m_snapshot = new QPushButton("Snapshot", m_bar);
        m_record = new QPushButton("Record", m_bar);
        m_status = new QLabel(m_bar);
        for (QWidget* w :
             {static_cast<QWidget*>(m_pause), static_cast<QWidget*>(m_snapshot), static_cast<QWidget*>(m_record)})
            buttons->addWidget(w);
        buttons->addWidget(m_status, 1);
        layout->addWidget(m_bar, 0);
        connect(m_pause, &QPushButton::clicked, this, [this] { TogglePause(); });
        connect(m_snapshot, &QPushButton::clicked, this, [this] { Snapshot(); });
        connect(m_record, &QPushButton::clicked, this, [this] { ToggleRecord(); });
        connect(&m_pump, &QTimer::timeout, this, [this] { Pump(); });
    }

    void Start()
    {
        for (int i = 0; i < kPlayers; ++i) {
            const std::string& source = m_options.sources[i % m_options.sources.size()];
            if (!m_videos[i]->Play(source)) {
                m_failed = true;
                Say("player " + std::to_string(i + 1) + ": cannot play " + source);
            }
        }
        m_pump.start(kPumpMs);
    }

    // The program's exit status under --frames.
    int Status() const { return m_exitStatus; }

    void Close()
    {
        m_pump.stop();
        for (VideoWidget* v : m_videos)
            v->Close();
    }

    void Control(const std::string& line)
    {
        int n = 0, w = 0, h = 0;
        char name[32] = {};
        if (std::sscanf(line.c_str(), "frames %d", &n) == 1 && n > 0) {
            for (int i = 0; i < kPlayers; ++i)
                m_target[i] = m_videos[i]->PicturesShown() + static_cast<unsigned long>(n);
            m_waitingFrames = true;
        } else if (line == "positions") {
            unsigned long total = 0;
            for (const VideoWidget* v : m_videos)
                total += v->Positions();
            Answer("positions " + std::to_string(total));
        } else if (line == "geometry") {
            Answer("window " + std::to_string(winId()));
            for (int i = 0; i < kPlayers; ++i)
                Answer("frame " + std::to_string(i) + " " + Place(m_videos[i]));
            Answer("buttons " + Place(m_bar));
        } else if (std::sscanf(line.c_str(), "press %31s", name) == 1 && Press(name)) {
            Answer("ok");
        } else if (std::sscanf(line.c_str(), "resize %d %d", &w, &h) == 2 && w > 0 && h > 0) {
            m_pendingSize = QSize(w, h);
            resize(m_pendingSize);
        } else if (line == "quit") {
            QApplication::quit();
        } else {
            Answer("error unknown command");
        }
    }

private:
    std::string Place(const QWidget* w) const
    {
        const QPoint at = w->mapTo(this, QPoint(0, 0));
        return std::to_string(at.x()) + " " + std::to_string(at.y()) + " " + std::to_string(w->width()) + " " +
               std::to_string(w->height());
    }

    bool Press(const std::string& name)
    {
        QPushButton* b = name == "pause"      ? m_pause
                         : name == "snapshot" ? m_snapshot
                         : name == "record"   ? m_record
                                              : nullptr;
        if (b)
            b->click();
        return b != nullptr;
    }

    void Pump()
    {
        mp4p_pump();
        if (m_options.frames && !m_finished)
            FinishAfterFrames();
        if (m_waitingFrames) {
            bool all = true;
            for (int i = 0; i < kPlayers; ++i)
                all = all && m_videos[i]->PicturesShown() >= m_target[i];
            if (all) {
                m_waitingFrames = false;
                mp4p_pump();
                mp4p_sync();
                Answer("ok");
            }
        }
        // A resize is done once the window has its new size and the widgets were laid out.
        if (m_pendingSize.isValid() && size() == m_pendingSize) {
            m_pendingSize = QSize();
            QApplication::processEvents();
            mp4p_pump();
            mp4p_sync();
            Answer("ok");
        }
    }

    void TogglePause()
    {
        m_paused = !m_paused;
        for (VideoWidget* v : m_videos)
            mp4p_pause(v->Player(), m_paused ? 1 : 0);
        m_pause->setText(m_paused ? "Play" : "Pause");
    }

    // --frames: once every player has shown enough (or a source failed, at the start or
    // later), snapshots, each player's count, and the end.
    void FinishAfterFrames()
    {
        std::array<unsigned long, kPlayers> counts{};
        bool enough = true;
        for (int i = 0; i < kPlayers; ++i) {
            counts[i] = m_videos[i]->PicturesShown();
            const bool its = counts[i] >= m_options.frames;
            if (!its && !m_failed && m_videos[i]->Finished()) {
                m_failed = true;
                Say("player " + std::to_string(i + 1) + ": nothing more to show after " + std::to_string(counts[i]) +
                    " pictures");
            }
            enough = enough && its;
        }
        if (!enough && !m_failed)
            return;
        m_finished = true;
        const int written = m_failed ? 0 : Snapshot();
        for (int i = 0; i < kPlayers; ++i)
            Answer("player " + std::to_string(i + 1) + ": " + std::to_string(counts[i]) + " pictures");
        m_exitStatus = written == kPlayers ? 0 : 1;
        QApplication::quit();
    }

    int Snapshot()
    {
        int written = 0;
        for (int i = 0; i < kPlayers; ++i) {
            const std::string prefix = m_options.snapshotDir + "/camera" + std::to_string(i + 1) + " ";
            written += mp4p_snapshot(m_videos[i]->Player(), prefix.c_str()) == MP4P_OK;
        }
        Say(std::to_string(written) + " snapshots written");
        return written;
    }

    void ToggleRecord()
    {
        m_recording = !m_recording;
        for (int i = 0; i < kPlayers; ++i) {
            if (m_recording) {
                // The recordings of each camera in a folder of its own, made as needed.
                const std::string dir = m_options.recordDir + "/camera" + std::to_string(i + 1);
                QDir().mkpath(QString::fromStdString(dir));
                mp4p_start_recording(m_videos[i]->Player(), 0, dir.c_str(), 0xFFFFFFFFul);
            } else {
                mp4p_stop_recording(m_videos[i]->Player());
            }
        }
        m_record->setText(m_recording ? "Stop recording" : "Record");
        Say(m_recording ? "recording" : "recording stopped");
    }

    void Say(const std::string& text)
    {
        m_status->setText(QString::fromStdString(text));
        if (!m_options.control)
            std::fprintf(stderr, "%s\n", text.c_str());
    }

    const Options& m_options;
    std::array<VideoWidget*, kPlayers> m_videos{};
    std::array<unsigned long, kPlayers> m_target{};
    QWidget* m_bar = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_snapshot = nullptr;
    QPushButton* m_record = nullptr;
    QLabel* m_status = nullptr;
    QTimer m_pump;
    QSize m_pendingSize;
    bool m_waitingFrames = false;
    bool m_failed = false;
    bool m_finished = false;
    int m_exitStatus = 0;
    bool m_paused = false;
    bool m_recording = false;
};

} // namespace

void PrintUsage(FILE* to)
{
    std::fputs("usage: qt_wall [--sound NAME] [--snapshot-dir DIR] [--record-dir DIR] [--frames N] [--control] "
               "SOURCE...\n"
               "  A 2x2 wall of players in Qt widgets, with buttons to pause, take snapshots and record.\n"
               "  SOURCE: a recording, or a live server as ADDR:PORT (given in order to the four\n"
               "  cells, repeated when fewer are given)\n"
               "  --sound NAME       auto, sdl, null or none (default auto)\n"
               "  --snapshot-dir DIR where Snapshot writes (default .)\n"
               "  --record-dir DIR   where Record writes (default .)\n"
               "  --frames N         snapshot every player and end once each has shown N pictures\n"
               "  --control          take the screen test's commands on standard input\n"
               "  -h, --help         this text (no display needed)\n",
               to);
}

bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage(stderr);
        return 2;
    }
    if (options.help) {
        PrintUsage(stdout);
        return 0;
    }
    for (const auto& [option, path] :
         {std::pair<const char*, const std::string&>{"--snapshot-dir", options.snapshotDir},
          {"--record-dir", options.recordDir}}) {
        if (!IsFolder(path)) {
            std::fprintf(stderr, "qt_wall: %s %s: no such folder\n", option, path.c_str());
            return 2;
        }
    }
    // Qt ends the process when it finds no window system; say it in a line first. X11 is
    // what Qt takes unless the environment names another platform or Wayland.
    const std::string platform = Named("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    const bool x11 = platform.rfind("xcb", 0) == 0 || (platform.empty() && !Named("WAYLAND_DISPLAY"));
    if (x11 && !Named("DISPLAY")) {
        std::fputs("qt_wall: no display: set DISPLAY (or QT_QPA_PLATFORM=offscreen)\n", stderr);
        return 1;
    }
    // The check's connection stays open until Qt has its own: a server whose last client
    // leaves resets itself (Xvfb does), and Qt's connection made during that reset fails.
    xcb_connection_t* check = nullptr;
    if (x11) {
        check = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(check) != 0) {
            xcb_disconnect(check);
            std::fprintf(stderr, "qt_wall: no display: cannot open the display %s\n", std::getenv("DISPLAY"));
            return 1;
        }
    }
    QApplication app(argc, argv);
    if (check != nullptr)
        xcb_disconnect(check);
    // The pictures go to the widgets' windows; the library needs no display of its own.
    if (mp4p_init("headless", options.sound.c_str()) != MP4P_OK) {
        std::fputs("qt_wall: the library could not start (sound name?)\n", stderr);
        return 1;
    }
    int status = 0;
    {
        Wall wall(options);
        wall.show();
        // The widgets' windows reach the X server before the players are made in them.
        QApplication::processEvents();
        wall.Start();
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        std::string pending;
        if (options.control) {
            QObject::connect(&input, &QSocketNotifier::activated, &wall, [&] {
                char buffer[512];
                const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0) {
                    input.setEnabled(false);
                    QApplication::quit();
                    return;
                }
                pending.append(buffer, static_cast<size_t>(got));
                for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    wall.Control(line);
                }
            });
            Answer("ready " + std::to_string(wall.winId()));
        } else {
            input.setEnabled(false);
        }
        status = app.exec();
        if (status == 0)
            status = wall.Status();
        wall.Close();
    }
    mp4p_shutdown();
    return status;
}

// What the window does beyond its classic commands: Save As, Reload and the recent files,
// files opened from the command line or dropped onto the window, the progress bar, and where a
// verify found the chip different. None of it changes a classic menu, text or layout: the new
// items come after the menu's first items.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include "app/mainform.h"
#include "hexfile/fileio.h"
#include "hexfile/hexload.h"
#include "image/memoryimage.h"
#include "resources/icons.h"

using namespace tornivel;

QString TMainForm::settingsPath;

namespace
{
constexpr int kRecentFiles = 4;

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

bool isHexFile(const QString& path)
{
    return path.endsWith(".hex", Qt::CaseInsensitive);
}

// The first local .hex file a drag brings, accepted as a copy (never moved: the file stays where
// it is); empty, and the drag refused, when there is none or it cannot be copied.
QString acceptedHexFile(QDropEvent* e)
{
    if (!e->mimeData()->hasUrls() || !(e->possibleActions() & Qt::CopyAction)) return {};
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile() && isHexFile(url.toLocalFile())) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
            return url.toLocalFile();
        }
    return {};
}

// A load that touches nothing of the window: what the file would give, and its first message.
class TrialHost : public AppHost
{
  public:
    std::string text, caption;
    int messageBox(const std::string& t, const std::string& c, int) override
    {
        if (text.empty()) text = t, caption = c;
        return kIdOk;
    }
    void setPanelText(int, const std::string&) override {}
    void executeNewFile() override {}
};

// A menu item's text for a file name: "&" shown as itself, a long name cut in its middle.
QString menuText(const QString& name)
{
    constexpr int kMaxChars = 40;
    QString n = name;
    if (n.size() > kMaxChars) n = n.left(kMaxChars / 2 - 1) + QString(QChar(0x2026)) + n.right(kMaxChars / 2);
    return n.replace("&", "&&");
}
} // namespace

std::unique_ptr<QSettings> TMainForm::settings() const
{
    QString path = settingsPath;
#ifndef _WIN32
    if (path.isEmpty()) // where QSettings keeps the user's settings of "Tornivel"
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               "/Tornivel/Tornivel.conf";
#endif
    if (path.isEmpty()) return std::make_unique<QSettings>("Tornivel", "Tornivel"); // the registry
    // QSettings reads its file whole. Ours holds four paths and a folder: one far larger, or one
    // that is no regular file (a FIFO would never end), is neither read nor replaced.
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || info.size() > kSettingsFileCap)) return nullptr;
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QVariant TMainForm::setting(const QString& key) const
{
    if (const auto s = settings()) return s->value(key);
    return m_sessionSettings.value(key); // kept for this run only
}

void TMainForm::setSetting(const QString& key, const QVariant& value)
{
    if (const auto s = settings())
        s->setValue(key, value);
    else
        m_sessionSettings[key] = value;
}

void TMainForm::buildFileExtras()
{
    // The usual keys besides the classic ones.
    OpenFile->setShortcuts({QKeySequence("F3"), QKeySequence("Ctrl+O")});
    ExitApp->setShortcuts({QKeySequence("Alt+F4"), QKeySequence("Ctrl+Q")});

    // Save writes the image back to the file it came from (asking where when it came from none,
    // or from the chip); Save As always asks. Qt's standard keys: Ctrl+S and Ctrl+Shift+S.
    SaveFile = new QAction(icons::toolIcon(icons::kSave), tr("&Save"), this);
    SaveFile->setShortcut(QKeySequence::Save);
    SaveFile->setToolTip(tr("Save to file"));
    connect(SaveFile, &QAction::triggered, this, [this] { guarded([this] { SaveFileExecute(); }); });
    addAction(SaveFile);
    SaveAsFile = new QAction(tr("Save &As..."), this);
    SaveAsFile->setShortcut(QKeySequence("Ctrl+Shift+S"));
    connect(SaveAsFile, &QAction::triggered, this, [this] { guarded([this] { SaveAsFileExecute(); }); });
    addAction(SaveAsFile);
    ReloadFile = new QAction(tr("&Reload"), this);
    ReloadFile->setShortcut(QKeySequence("Ctrl+R"));
    connect(ReloadFile, &QAction::triggered, this, [this] { guarded([this] { ReloadFileExecute(); }); });
    addAction(ReloadFile);

    FileMenu->addSeparator();
    FileMenu->addAction(SaveFile);
    FileMenu->addAction(SaveAsFile);
    FileMenu->addAction(ReloadFile);
    FileMenu->addSeparator();
    for (int i = 0; i < kRecentFiles; ++i) {
        RecentFile[i] = FileMenu->addAction(QString());
        connect(RecentFile[i], &QAction::triggered, this,
                [this, i] { guarded([this, i] { openRecentFile(RecentFile[i]->data().toString()); }); });
    }
    ToolBar1->addSeparator();
    ToolBar1->addAction(SaveFile);

    // The status bar's free space, right of panel 1: a note, and a thin bar while an operation runs.
    StatusNote = new QLabel(StatusBar1);
    StatusBar1->addWidget(StatusNote, 1);
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFixedSize(100, 10);
    ProgressBar1->hide();
    StatusBar1->addWidget(ProgressBar1);

    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        if (path != m_lastFile) return;
        m_lastFileChanged = true;
        // A save by rename replaces the file the watch was on.
        if (QFileInfo::exists(path) && !m_watcher->files().contains(path)) m_watcher->addPath(path);
    });
    setAcceptDrops(true);
    updateRecentMenu();
}

QStringList TMainForm::recentFiles() const
{
    // A file that no longer exists is not offered.
    QStringList files;
    for (const QString& f : setting("recentFiles").toStringList())
        if (QFileInfo::exists(f)) files << f;
    return files;
}

void TMainForm::updateRecentMenu()
{
    const QStringList files = recentFiles();
    for (int i = 0; i < kRecentFiles; ++i) {
        const bool used = i < files.size();
        RecentFile[i]->setVisible(used);
        if (!used) continue;
        RecentFile[i]->setText(QString("&%1 %2").arg(i + 1).arg(menuText(QFileInfo(files[i]).fileName())));
        RecentFile[i]->setToolTip(files[i]);
        RecentFile[i]->setData(files[i]);
    }
}

void TMainForm::rememberFile(const QString& path, const std::string& name)
{
    const QString full = QFileInfo(path).absoluteFilePath();
    QStringList files = setting("recentFiles").toStringList();
    files.removeAll(full);
    files.prepend(full);
    while (files.size() > kRecentFiles)
        files.removeLast();
    setSetting("recentFiles", files);
    setSetting("lastFolder", QFileInfo(full).absolutePath());
    updateRecentMenu();
    watchFile(path, name);
}

void TMainForm::watchFile(const QString& path, const std::string& name)
{
    if (!m_watcher->files().isEmpty()) m_watcher->removePaths(m_watcher->files());
    m_lastFile = path;
    m_lastFileName = name;
    m_lastFileChanged = false;
    m_watcher->addPath(path);
    if (StatusNote->property("fileNote").toBool()) clearNote();
}

// The last file changed on disk: Reload brings it in; deleted, there is nothing to reload
// until it is back.
void TMainForm::showFileChangedNote()
{
    const QString name = QFileInfo(m_lastFile).fileName();
    const bool there = QFileInfo::exists(m_lastFile);
    const QString note = there ? tr(" %1 changed on disk: Reload (Ctrl+R) loads it.").arg(name)
                               : tr(" %1 is no longer on disk: the image is kept.").arg(name);
    if (!StatusNote->property("fileNote").toBool() || StatusNote->text() != note) {
        StatusNote->setText(note);
        StatusNote->setProperty("fileNote", true);
    }
    // Back again: watched again, so that the next change is seen too.
    if (there && !m_watcher->files().contains(m_lastFile)) m_watcher->addPath(m_lastFile);
}

void TMainForm::clearNote()
{
    StatusNote->clear();
    StatusNote->setToolTip(QString());
    StatusNote->setProperty("fileNote", false);
    StatusNote->setProperty("chipNote", false);
}

void TMainForm::openPath(const QString& path, const std::string& bytes)
{
    if (m_engine->Mode != ModeIdle || path.isEmpty()) return;
    if (!discardConfirmed()) return;
    imageReplaced();
    clearNote();
    HexLoadResult::Outcome outcome = HexLoadResult::Failed;
    const std::string name = bytes.empty() ? path.toStdString() : bytes;
    guarded([&] { outcome = openHexFile(name, *this, *this).outcome; });
    // Reload means the file the user named last, whether it loaded or not.
    if (outcome == HexLoadResult::Failed) {
        watchFile(path, name);
        return markImageClean();
    }
    rememberFile(path, name);
    // Save writes back to the file the image came from; a file without its end record did not
    // load ("No file load!"), so there is none, and Save asks for a name.
    if (outcome == HexLoadResult::Loaded) {
        m_imageFile = path;
        m_imageFileName = name;
    }
    markImageClean();
}

void TMainForm::openRecentFile(const QString& path)
{
    if (m_engine->Mode != ModeIdle || path.isEmpty()) return;
    // Looked at before the image is touched: a file deleted since it was listed would blank the
    // image (unsaved edits too) for nothing.
    if (!QFileInfo(path).isFile()) {
        QStringList files = setting("recentFiles").toStringList();
        files.removeAll(path);
        setSetting("recentFiles", files);
        updateRecentMenu();
        showBox(tr("\"%1\" no longer exists: the image is kept, and the file leaves the recent files.")
                    .arg(QDir::toNativeSeparators(path)),
                shown(kCommandErrorCaption), kMbOk);
        return;
    }
    openPath(path);
}

void TMainForm::ReloadFileExecute()
{
    if (m_engine->Mode != ModeIdle || m_lastFile.isEmpty()) return;
    // The file is tried first: a reload that cannot read it keeps the image, which may be the
    // only copy left, and says why.
    MemoryImage trial;
    TrialHost host;
    try {
        if (openHexFile(m_lastFileName, trial, host).outcome == HexLoadResult::Failed) {
            messageBox(host.text, host.caption, kMbOk);
            keepImageNote();
            return;
        }
    } catch (const std::exception& e) {
        showException(qs(e.what()));
        keepImageNote();
        return;
    }
    openPath(m_lastFile, m_lastFileName);
}

void TMainForm::keepImageNote()
{
    StatusNote->setText(
        tr(" %1 could not be reloaded: the image is kept.").arg(QFileInfo(m_lastFile).fileName()));
    StatusNote->setProperty("fileNote", true);
    m_lastFileChanged = false;
}

void TMainForm::SaveFileExecute()
{
    if (m_engine->Mode != ModeIdle) return;
    if (m_imageFile.isEmpty()) return SaveAsFileExecute();
    endCellEditing();
    CheckEdits(); // a closed edit is settled before the image is written
    saveTo(m_imageFile, m_imageFileName);
}

void TMainForm::SaveAsFileExecute()
{
    if (m_engine->Mode != ModeIdle) return;
    endCellEditing();
    CheckEdits();
    QString path;
    if (saveDialogHook) {
        path = saveDialogHook();
    } else {
        QFileDialog dialog(this, tr("Save As"), setting("lastFolder").toString());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(tr("Intel HEX file. (*.hex)")); // matched in any case, as the Open dialog does
        dialog.setDefaultSuffix("hex");
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path.isEmpty()) return;
    saveTo(path, path.toStdString());
}

// Writes the image whole or not at all to the file shown as `path`, named `name` to the system;
// the image then comes from that file.
void TMainForm::saveTo(const QString& path, const std::string& name)
{
    const std::string error = writeFileAtomically(name, imageToHex(*this));
    if (!error.empty()) {
        messageBox(exceptionDisplayText(qs(error)).toStdString(), kFatalErrorCaption, kMbOk);
        return;
    }
    setPanelText(kPanelSource, fillIn(kOpenFileText, {name}));
    rememberFile(path, name);
    m_imageFile = path;
    m_imageFileName = name;
    markImageClean();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* e)
{
    if (m_engine->Mode != ModeIdle) return;
    acceptedHexFile(e);
}

void TMainForm::dropEvent(QDropEvent* e)
{
    if (m_engine->Mode != ModeIdle) return;
    if (const QString path = acceptedHexFile(e); !path.isEmpty()) openPath(path);
}

// After an operation: a verify that found a difference shows where, until the next command.
void TMainForm::afterOperation()
{
    ProgressBar1->hide();
    differencesAfterOperation(m_runningMode);
    const auto& m = m_engine->mismatch();
    if (!m || !isVerifyError(m_engine->outcome())) return;
    jumpToDifference(*m);
    StatusNote->setText(" " + shown(mismatchText(*m)));
}

// The main window: the memory image in its grids and CONTROL group, the tool bar, menu and
// status bar, and the commands. The protocol and the step machines live in the core; the window
// implements the interfaces they reach it through.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QStringList>
#include <QTimer>
#include <QToolBar>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/stringgrid.h"
#include "image/celltext.h"
#include "image/editcheck.h"
#include "image/imageaccess.h"
#include "link/comm.h"
#include "operations/engine.h"

class TMainThread;
class QListWidget;
class TAboutWnd;

// The most of a settings file that is read: it holds four paths and a folder.
inline constexpr qint64 kSettingsFileCap = 64 * 1024;

// The space a status bar leaves between its panels (before it has laid them out).
inline constexpr int kStatusPanelGap = 6;

// The tool bar's operation text when no operation runs: its border alone.
inline constexpr int kEmptyOperationTextWidth = 4;

// The question before unsaved edits are thrown away: Save, Discard or Cancel (the box's flags and
// its answers, beside kMbOk and kMbYesNo; Save and Discard answer as Yes and No do).
inline constexpr int kMbSaveDiscardCancel = 3;
inline constexpr int kIdSave = tornivel::kIdYes;
inline constexpr int kIdDiscard = tornivel::kIdNo;
inline constexpr int kIdCancel = 2;

class TMainForm : public QMainWindow, public tornivel::ImageAccess, public tornivel::OperationHost
{
    Q_OBJECT
  public:
    static const QEvent::Type TickEventType;

    // `serial` lists and opens the ports the programmer is searched on.
    explicit TMainForm(tornivel::SerialSystem& serial, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Image accessors.
    void PutCode(int index, int value) override;
    int GetCode(int index) override;
    void ClearCode();
    void PutEeprom(int index, int value) override;
    int GetEeprom(int index) override;
    void ClearEeprom();
    void PutIdent(int index, int value) override;
    int GetIdent(int index) override;
    void ClearIdent();
    void PutConfig(int value) override;
    int GetConfig() override;
    void ClearConfig();
    // The part the image is laid out for: its grids' rows, its CONTROL group, Device > Chip and
    // the status bar follow it, and the settings keep it. setPart lays the image out blank (a
    // read of another part); choosePart is the user's choice in Device > Chip.
    const tornivel::Part& part() const override { return *m_part; }
    void setPart(const tornivel::Part& part) override;
    // Keeps what the new part has room for, asking first when anything else would be lost; does
    // nothing while an operation runs.
    void choosePart(const tornivel::Part& part);
    // The index of a region's cell at `col` (from 1) and `row`: where cellOf puts it.
    static int indexOfCell(tornivel::Region region, int col, int row);

    // Commands.
    void NewFileExecute();
    void OpenFileExecute();
    void ExitAppExecute();
    void ReadDevExecute();
    void WriteDevExecute();
    void VerifyDevExecute();
    void EraseDevExecute();
    void About1Click();
    void Timer1Timer();
    void BlankCheckDevExecute();

    // The image's state as the title and the status bar show it: edited since it was loaded,
    // saved or read (the title's [*]), its checksum and configuration word. Refreshed after
    // every command and edit (at the latest by the next timer tick).
    void refreshImageState();
    bool isImageModified() const;
    // Asks Save / Discard / Cancel when the image has unsaved edits; true when they may go.
    bool discardConfirmed();
    // The configuration word's fields by name, as the configuration panel's tip shows them.
    QString configFieldsText(int config) const;
    // The EEPROM row of a cell as text, as the cell's tip shows it.
    QString eepromTextTip(int row, int col);
    QLabel* ConfigPanel = nullptr;   // status bar: the configuration word, its fields in the tip
    QLabel* ChecksumPanel = nullptr; // status bar: Microchip's checksum of the image
    QLabel* ChipIdPanel = nullptr;   // status bar: the chip's ID and revision after an operation
    QLabel* ResultPanel = nullptr;   // status bar: the times while running, then the result
    QAction* BlankCheckDev = nullptr;
    // View > Disassembly: a window beside the main one, opened only when asked.
    QMenu* ViewMenu = nullptr;
    QAction* ShowDisassembly = nullptr;
    QWidget* DisassemblyPane = nullptr;
    QListWidget* DisassemblyList = nullptr; // a line a program word

    // Beyond the classic commands: Save As, Reload, recent files, opening a file from the
    // command line or a drop, the progress bar and where a verify failed.
    void SaveFileExecute();
    void SaveAsFileExecute();
    void saveTo(const QString& path, const std::string& bytes);
    void ReloadFileExecute();
    // Opens `path` as the Open command does once a file is chosen (nothing while an operation runs).
    // Opens as the Open command does. `bytes`: the name as the system has it, where the QString
    // cannot hold it (a Linux name that is not UTF-8); empty: the QString's UTF-8.
    void openPath(const QString& path, const std::string& bytes = {});
    // A recent file as the menu offers it: one that went away leaves the list, the image kept.
    void openRecentFile(const QString& path);
    const QString& lastFile() const { return m_lastFile; }
    QStringList recentFiles() const;
    // Where the window keeps its recent files and last folder (empty: the user's settings).
    static QString settingsPath;
    QLabel* StatusNote = nullptr; // the status bar's free space: notes of our own
    QProgressBar* ProgressBar1;   // in the free space while an operation runs

    void Tick();
    void CheckEdits();
    void FindProgrammer();
    void SetUpGrids(); // at the window's pixels per inch
    void setUpGridsAt(int pixelsPerInch);
    int portPanelWidth() const { return m_portPanelWidth; }

    // Operation state, as the engine holds it.
    std::int16_t mode() const { return m_engine->Mode; }
    tornivel::OperationEngine& engine() { return *m_engine; }

    // OperationHost.
    int messageBox(const std::string& text, const std::string& caption, int flags) override;
    // The box with a text of the window's own, already translated.
    int showBox(const QString& text, const QString& caption, int flags);
    void setPanelText(int panel, const std::string& text) override;
    void executeNewFile() override
    {
        m_noQuestion = true; // the caller has asked already, or the image is the chip's
        NewFile->trigger();
        m_noQuestion = false;
    }
    tornivel::ImageAccess& image() override { return *this; }
    void setOperationText(const std::string& text) override;
    void setSpinnerText(const std::string& text) override;
    void findProgrammer() override { FindProgrammer(); }
    void endCellEditing() override;
    void checkEdits() override { CheckEdits(); }
    void setControlsEnabled(bool enabled) override;
    void executeVerifyDev() override { VerifyDev->trigger(); }

    // Seams for tests: the message box and the open dialog (null: the real ones).
    std::function<int(const QString& text, const QString& caption, int flags)> messageBoxHook;
    std::function<QString()> openDialogHook;
    std::function<QString()> saveDialogHook;
    // Stops the worker (idempotent); the window's teardown does it first.
    void stopWorker();

    // Components, by their designer names.
    QToolBar* ToolBar1;
    TStringGrid* CodeGrid;
    TStringGrid* EpromGrid;
    TStringGrid* IdentGrid;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel[2];
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* StaticText1;
    QLabel* StaticText2;
    QLabel* StaticText3; // tool bar: the running operation
    QLabel* StaticText4; // tool bar: the spinner
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    QRadioButton* RadioButton4;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QAction* NewFile;
    QAction* OpenFile;
    QAction* ExitApp;
    QAction* ReadDev;
    QAction* WriteDev;
    QAction* VerifyDev;
    QAction* EraseDev;
    QAction* About1;
    QAction* SaveFile;   // Save: back to the file the image came from
    QAction* SaveAsFile; // Save As: to a file the user names
    QAction* ReloadFile;
    std::array<QAction*, 4> RecentFile{};
    QMenuBar* MainMenu1;
    QMenu* FileMenu;
    QMenu* DeviceMenu;
    QMenu* HelpMenu;
    QMenu* ChipMenu;                 // Device > Chip: the parts as radio items
    std::vector<QAction*> ChipItems; // in the table's order
    QLabel* ChipPanel = nullptr;     // the chosen part, beside the port (not for the PIC16F84's layout)
    // The configuration word's controls for the part: a radio button per choice of its choice
    // field and a check box per switch, RadioButton1-4 and CheckBox1-3 first.
    std::vector<QRadioButton*> ChoiceButtons;
    std::vector<QCheckBox*> SwitchBoxes;
    QTimer* Timer1;
    std::array<QIcon, 7> ImageList1; // 16 x 16 pictures; index 0 is used by no command

    // Cell-edit state.
    tornivel::EditRecord CodeEdit, EpromEdit, IdentEdit;

    // Editing (mainform_editing.cpp): the Edit menu's Undo, Redo, Copy, Paste, Go to and Fill, on
    // the grid edited last. Every cell edit (typed, filled, pasted) is a step of EditHistory; a
    // new image (New, Open, Read) or another part clears it. The commands without their dialogs
    // and the clipboard return false when they refuse, after a box that says why.
    QMenu* EditMenu = nullptr;
    QAction *UndoEdit = nullptr, *RedoEdit = nullptr, *CopyCells = nullptr, *PasteCells = nullptr,
            *GoToCell = nullptr, *FillCells = nullptr;
    class QUndoStack* EditHistory = nullptr;
    bool goToAddress(const QString& address);
    bool fillCells(const QString& from, const QString& to, const QString& value);
    bool pasteCells(const QString& text);
    QString selectedCellsText() const; // rows as lines, values as hex words between blanks
    TStringGrid* editedGrid() const { return m_editGrid; }
    struct CellChange {
        int index, before, after;
    };

  private:
    void buildEditing();
    tornivel::Region regionOf(const TStringGrid* grid) const;
    void enableEditing(bool enabled);
    void updateEditActions();
    void dropEditHistory();
    void settleTyping();
    void refuseEdit(const QString& text);
    void recordEdit(const QString& what, tornivel::Region region, std::vector<CellChange> changes, bool done);
    void applyEdit(tornivel::Region region, const std::vector<CellChange>& changes, bool undo);
    TStringGrid* m_editGrid = nullptr;
    QMetaObject::Connection m_focusFollower; // the application's focus signal, ended first as the window goes
    bool m_editingEnabled = true;
    const tornivel::Part* m_historyPart = nullptr;

  signals:
    // A device operation has come to its end (done, failed or declined).
    void operationEnded();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    // The cell that holds a region's value of `index`.
    struct CellRef {
        TStringGrid* grid;
        int col;
        int row;
    };
    CellRef cellOf(tornivel::Region region, int index) const;
    void store(tornivel::Region region, int index, int value);
    int read(tornivel::Region region, int index) const;
    void clear(tornivel::Region region); // blank every value cell, current cell back to the first

    void buildFileExtras();
    void afterOperation();
    void clearNote();
    void showFileChangedNote();
    void settleClosedEdits();
    void keepImageNote();
    // `path` as the window shows it, `name` as the system has it (its bytes on Linux).
    void rememberFile(const QString& path, const std::string& name);
    void watchFile(const QString& path, const std::string& name);
    void updateRecentMenu();
    std::unique_ptr<QSettings> settings() const; // null: the file is not to be read
    QVariant setting(const QString& key) const;
    void setSetting(const QString& key, const QVariant& value);
    void buildLayout();
    QWidget* buildWindow();
    void buildToolBar(QWidget* client);
    void buildGrids(QWidget* client);
    void buildStatusBar(QWidget* client);
    void buildControlGroup(QWidget* client);
    void setTabOrders();
    void connectGridEvents();
    void buildActions();
    void wakeWorker();
    // While an operation runs the window is painted once a frame at most: ticks follow each other
    // within microseconds, and on a read a cell in view changes in each. True when this request
    // to paint waits for the frame's end (m_frameTimer asks again then).
    bool paintWaitsForFrame();
    QElapsedTimer m_lastPaint;
    QTimer* m_frameTimer = nullptr;
    void fitPortPanel();
    void showSource(const std::string& text);
    void refitSourcePanel();
    template <class F> void guarded(F&& f);
    // Device > Chip and the part's own layout.
    void buildChipMenu();
    void layOutForPart();
    void layOutGrids();
    void layOutControlGroup();
    void dropGoneEdits();
    bool lockOutConfirmed();
    void noteChipFound(const tornivel::Part* before);
    void showChipNote(const QString& text, const QString& tip);
    // The workbench (mainform_workbench.cpp).
    void buildWorkbench();
    std::vector<int> imageValues();
    void markImageClean();
    void markImageClean(std::vector<int> values); // values: imageValues() as they are now
    void imageReplaced();
    void showImageState(bool modified);
    void operationStarted();
    void showOperationTimes(int done, int total);
    void operationEndedInWorkbench();
    void setResultText(const QString& text);
    static QString resultText(std::int16_t mode, bool ok);
    std::vector<int> m_cleanImage; // the image as last loaded, saved or read
    bool m_modified = false;
    bool m_imageStale = false;      // an edit closed: the state is refreshed at the next timer tick
    bool m_noQuestion = false;      // New run by an operation or a load, not by the user
    std::int16_t m_runningMode = 0; // the operation whose times are shown
    std::uint64_t m_operationStart = 0;
    int m_shownConfig = -1;
    bool m_followingGrid = false;
    void buildViewMenu();
    void showDisassembly(bool on);
    void fillDisassembly();
    void followCodeSelection(int row, int col);
    int workbenchPanelsWidth() const; // the status bar's room the new panels take

    std::unique_ptr<tornivel::TComm> m_comm;
    std::unique_ptr<tornivel::OperationEngine> m_engine;
    std::unique_ptr<TMainThread> Worker;
    bool m_workerStopped = false;
    bool m_shown = false;
    bool m_centring = true; // until the first activation
    void centreOnScreen();
    QString m_lastFile;
    std::string m_lastFileName; // the same file's name as the system has it
    QString m_imageFile;        // the file the image came from or was saved to; empty: none
    std::string m_imageFileName;
    bool m_lastFileChanged = false;
    bool m_blanking = false; // New is blanking the image: a closed edit waits for the blank text
    std::vector<TStringGrid*> m_closedWhileBlanking;
    QFileSystemWatcher* m_watcher = nullptr;
    int m_portPanelWidth = 75; // panel 0's laid-out width, scaled by SetUpGrids
    double m_gridScale = 1.0;  // SetUpGrids' factor, for the rows and columns a part adds
    const tornivel::Part* m_part = &tornivel::defaultPart();
    // The CONTROL group's places as laid out for the PIC16F84, taken once it is built.
    std::vector<std::pair<QWidget*, QRect>> m_classicPlaces;
    bool m_socketNoted = false;    // the 16F62xA's RB4 note, shown once
    QVariantMap m_sessionSettings; // when the settings file is not to be read

    // ---- Every difference of the last verify (View > Differences, mainform_differences.cpp)
    // and the port among several programmers (Device > Port, mainform_port.cpp).
  public:
    QAction* ShowDifferences = nullptr;
    QWidget* DifferencesPane = nullptr;
    QTableWidget* DifferencesList = nullptr; // a row a difference: region, address, image, chip
    const std::vector<tornivel::Mismatch>& differences() const { return m_differences; }
    // The current cell moves to where `m` is; `focus` also gives it the focus (the configuration
    // word: the control of the first field that differs).
    void jumpToDifference(const tornivel::Mismatch& m, bool focus = false);
    QMenu* PortMenu = nullptr; // every port listed; those that answered, or not yet searched, as radio items
    QAction* SearchPorts = nullptr; // Device > Port > Search Again: every port probed afresh
    const std::vector<tornivel::PortProbe>& portsFound() const { return m_portsFound; }
    // The user's choice, kept in the settings and searched first; taken at once when idle.
    void choosePort(const QString& name);

  private:
    void buildDifferences();
    void showDifferences(bool on);
    void differencesAfterOperation(std::int16_t mode);
    void fillDifferences();
    void buildPortMenu();
    void searchPorts(bool everyPort);
    void notePortProbe(const tornivel::PortProbe& probe);
    void fillPortMenu();
    std::vector<tornivel::Mismatch> m_differences;
    bool m_fillingDifferences = false;
    std::vector<tornivel::PortProbe> m_portsFound; // every port listed, in the list's order
    std::vector<bool> m_portProbed;                // whether m_portsFound's entry was probed
    bool m_portsSearched = false;
    QString m_chosenPort;
    QActionGroup* m_portGroup = nullptr;

  public:
    // ---- Device > Regions and Device > Production (mainform_regions.cpp, mainform_production.cpp):
    // the regions Read, Write, Verify and Blank check work on; chip after chip, each numbered.
    QMenu* RegionsMenu = nullptr;
    std::array<QAction*, 4> RegionItems{}; // Code, EEPROM, ID, Configuration: the chip's order
    QAction* KeepOthersItem = nullptr;     // a write of some regions keeps the others on the chip
    QAction* ProductionDev = nullptr;      // the production dialog
    QAction* NextChipDev = nullptr;        // F9: program, verify and count the next chip
    QLabel* ProductionPanel = nullptr;     // status bar: the chips counted, the last number
    tornivel::RegionSet checkedRegions() const;
    void ProductionDevExecute();
    void NextChipDevExecute();
    class Production; // the run's settings and counts

  private:
    Production* m_production = nullptr;
    void buildRegions();
    void regionsChanged();
    void markReadClean(); // after a read: the regions read are as the chip holds them
    void buildProduction();
    std::string counterPath(const QString& chosen, QString* shownPath = nullptr) const;
    QString productionProblem(Production& p);
    void productionChipEnded();
    void showProduction();
};

extern TMainForm* MainForm;

// A text of the core's as the window shows it: the pattern it was made from looked up in the
// translation (context "tornivel"), its values filled into what was found.
QString shown(const std::string& text);

// The application's exception display: a box with an OK button, an error icon, the caption
// "Tornivel", and the message with a full stop added when it ends in a character after ".".
QString exceptionDisplayText(const QString& message);
void showException(const QString& message);
// Test seam: replaces the box.
extern std::function<void(const QString&)> exceptionDisplayHook;

template <class F> inline void TMainForm::guarded(F&& f)
{
    // An exception out of a command is shown by the application's display, and the program
    // goes on; it never unwinds through the toolkit's own frames.
    try {
        f();
    } catch (const std::exception& e) {
        showException(QString::fromLocal8Bit(e.what()));
    }
}

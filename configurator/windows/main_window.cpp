/*
 * Main window that builds the menus, the toolbar, the station tree, the details group, the channel
 * grid and the status bar, and hands every decision to TMainLogic. Each command from a menu, a
 * key, the tree or a drag calls one logic method and then Sync, which copies the logic's state
 * onto the controls. The tree and the grid are rebuilt only when a revision or request counter of
 * the logic differs from the copy this window keeps. A 10 ms timer drives the logic's Tick, and an
 * event filter on the whole application routes status tips to the first status panel and keeps the
 * menu shortcuts for the window.
 */
#include "configurator/windows/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <set>

#include "configurator/core.h"
#include "configurator/station_editor.h"
#include "configurator/windows/channel_grid_widget.h"
#include "configurator/windows/controls.h"
#include "configurator/windows/picture.h"
#include "configurator/windows/project_name_dialog.h"
#include "configurator/windows/qt_text.h"
#include "configurator/windows/station_dialog.h"
#include "configurator/windows/toolbar_glyphs.h"
#include "configurator/windows/translate_form.h"
#include "configurator/windows/zfm_dialog.h"
#include "configurator/zfm_editor.h"
#include "platform/clock.h"
#include "serial/port_list.h"

namespace configurator::windows {

namespace {

// The window has a fixed width; the tree sits at the left edge and the details group at the right
// edge of the central widget.
constexpr int kWidth = 700;
constexpr int kTreeWidth = 211;
constexpr int kDetailsWidth = 478;
// The "@"-numbered captions here and in the menus go, with that prefix, to
// TLanguageTexts::TranslateText. This one is the title only until Sync finds a non-empty Caption
// in the logic.
const char* const kCaption = "@1Konfigurationsprogramm f\xFCr Qar OPC Data Access Server f\xFCr Funkmodems";

// A file's path as the file system holds it, and back for a dialog.
std::string FileSystemPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
// Inverse of FileSystemPath. Recent entries keep the file system's bytes in their data and use
// this text only for display.
QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// A menu entry's plain text for hints: without "&" and a trailing "...".
QString HintOf(QString text) {
  // For example, "Save &as..." becomes "Save as".
  text.remove(QLatin1Char('&'));
  if (text.endsWith(QLatin1String("..."))) text.chop(3);
  return text;
}

// The white Window colour shows only because autoFillBackground is on.
QLabel* StaticBox(QWidget* parent, QRect geometry) {
  QLabel* l = NewLabel(parent, "", geometry);
  l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  l->setAutoFillBackground(true);
  QPalette p = l->palette();
  p.setColor(QPalette::Window, Qt::white);
  l->setPalette(p);
  return l;
}

QLabel* Caption(QWidget* parent, const char* text, QRect geometry) { return NewLabel(parent, text, geometry); }

}  // namespace

// logic_ must exist before CreateMenus and CreateSurface: the menu commands call into it, and the
// channel grid takes logic_->Grid. Without runTimer, Tick runs only when MainTimer is called from
// outside. A missing background picture leaves the white panel.
TfrmMain::TfrmMain(TConfiguratorCore& core, const std::string& programPath, TShell& shell, platform::Clock& clock,
                   bool runTimer)
    : core_(core), shell_(shell), clock_(clock) {
  setWindowTitle(Q(kCaption));
  setFixedWidth(kWidth);
  setMinimumHeight(300);
  resize(kWidth, 520);
  logic_ = std::make_unique<TMainLogic>(core, *this);
  CreateMenus();
  CreateSurface();

  AboutBox1.AppName = "Brindel";
  AboutBox1.Copyright = "Copyright \xA9 Qar";
  AboutBox1.Url = "http://www.qar.example/";
  AboutBox1.SetPicture(LoadPicture(programPath + "Info.JPG"));
  const QImage background = LoadPicture(programPath + ".JPG");
  if (!background.isNull()) pnlBackground->setPixmap(QPixmap::fromImage(background));

  // Focus moves anywhere in the application are checked for leaving the channel grid.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { GridExit(old, now); });
  // The hint of any control of the program, dialogs included, goes to the status bar.
  qApp->installEventFilter(this);
  // The logic's Tick runs about every 10 ms; on most ticks only the commands and the clock are
  // refreshed.
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, [this] { MainTimer(); });
  if (runTimer) timer_.start();
  Sync();
  FormResize();
  CentreOnScreen(this);
}

// The timer, the application's focus signal and the event filter are cut first, so none of them
// calls into this window while its members are destroyed.
TfrmMain::~TfrmMain() {
  timer_.stop();
  disconnect(qApp, nullptr, this, nullptr);
  qApp->removeEventFilter(this);
  // The controls go after the logic: nothing they signal on the way may reach it.
  tvFML->blockSignals(true);
  sgKanal->blockSignals(true);
  tvFML->viewport()->removeEventFilter(this);
  tvFML->removeEventFilter(this);
}

void TfrmMain::CreateMenus() {
  QStyle* s = style();
  // Each action keeps its untranslated caption in the "caption" property for TranslateWindow. A
  // null menu creates an action that is not placed anywhere, which mnuInfo uses to sit directly on
  // the menu bar.
  auto entry = [this](QMenu* menu, const char* caption, QKeySequence key, std::function<void()> run) {
    auto* a = new QAction(Q(caption), this);
    a->setProperty("caption", QByteArray(caption));
    if (!key.isEmpty()) a->setShortcut(key);
    if (menu) menu->addAction(a);
    connect(a, &QAction::triggered, this, std::move(run));
    return a;
  };
  // Wraps a logic method so every menu command goes through Run and is followed by Sync.
  auto command = [this](void (TMainLogic::*c)()) { return [this, c] { Run(c); }; };

  mnuDatei = menuBar()->addMenu(Q("@10&Datei"));
  // Submenus also carry their caption on their menuAction, so TranslateWindow's walk over the menu
  // bar finds them.
  mnuDatei->menuAction()->setProperty("caption", QByteArray("@10&Datei"));
  mnuDateiNeu = entry(mnuDatei, "@11&Neu", {}, command(&TMainLogic::New));
  mnuDateiOeffnen = entry(mnuDatei, "@12\xD6&" "ffnen...", Qt::Key_F3, command(&TMainLogic::Open));
  N171OpenRecent = mnuDatei->addMenu(Q("@17&Zuletzt Ge\xF6" "ffnet"));
  N171OpenRecent->menuAction()->setProperty("caption", QByteArray("@17&Zuletzt Ge\xF6" "ffnet"));
  // The last-active entry and the separator after it are the first two actions of the recent menu;
  // SyncCommands keeps these two and replaces only the entries after them. The entry's data holds
  // the path that OpenRecent receives.
  mnuLastActive = N171OpenRecent->addAction(Q("@18Unbekannt"));
  mnuLastActive->setEnabled(false);
  connect(mnuLastActive, &QAction::triggered, this, [this] {
    logic_->OpenRecent(mnuLastActive->data().toByteArray().toStdString());
    Sync();
  });
  N171OpenRecent->addSeparator();
  mnuDateiSpeichern = entry(mnuDatei, "@13&Speichern", Qt::Key_F2, command(&TMainLogic::Save));
  mnuDateiSpeichernU = entry(mnuDatei, "@14Speichern &unter...", {}, command(&TMainLogic::SaveAs));
  mnuDateiErstelleINI = entry(mnuDatei, "@16Erzeuge Ostrel.INI...", {}, command(&TMainLogic::CreateServerIni));
  mnuDatei->addSeparator();
  mnuDateiBeenden = entry(mnuDatei, "@15&Beenden", QKeySequence(Qt::ALT | Qt::Key_X), [this] { close(); });

  mnuFunkmodem = menuBar()->addMenu(Q("@20&Funkmodem"));
  mnuFunkmodem->menuAction()->setProperty("caption", QByteArray("@20&Funkmodem"));
  mnuFunkmodemZFM = entry(mnuFunkmodem, "@21&Zentralfunkmodem", QKeySequence(Qt::CTRL | Qt::Key_Z),
                          command(&TMainLogic::CentralModemCommand));
  mnuFunkmodemEinfuegen = entry(mnuFunkmodem, "@22Funkmodem &einf\xFCgen", QKeySequence(Qt::CTRL | Qt::Key_E),
                                command(&TMainLogic::Insert));
  mnuFunkmodemBearbeiten = entry(mnuFunkmodem, "@23Funkmodem &bearbeiten", QKeySequence(Qt::CTRL | Qt::Key_B),
                                 command(&TMainLogic::Edit));
  mnuFunkmodemLoeschen = entry(mnuFunkmodem, "@24Funkmodem &l\xF6schen", QKeySequence(Qt::CTRL | Qt::Key_L),
                               command(&TMainLogic::Delete));
  // Added directly to the menu bar, so "Info" is a top-level entry without a drop-down.
  mnuInfo = entry(nullptr, "@80&Info...", QKeySequence(Qt::CTRL | Qt::Key_I),
                  [this] { AboutBox1.Execute(this, shell_, core_.Messages.Service()); });
  menuBar()->addAction(mnuInfo);

  KontextMenu = new QMenu(this);
  pmFM_Einfuegen = entry(KontextMenu, "@1FM einf\xFCgen", {}, command(&TMainLogic::Insert));
  pmFM_Bearbeiten = entry(KontextMenu, "@2FM bearbeiten", {}, command(&TMainLogic::Edit));
  pmFM_Loeschen = entry(KontextMenu, "@3FM l\xF6schen", {}, command(&TMainLogic::Delete));

  // The toolbar reuses the menu actions, so the enabled states SyncCommands sets apply to the
  // buttons as well.
  QToolBar* bar = addToolBar(QString());
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(20, 20));
  mnuDateiNeu->setIcon(NewProjectGlyph());
  mnuDateiOeffnen->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
  mnuDateiSpeichern->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
  mnuFunkmodemEinfuegen->setIcon(s->standardIcon(QStyle::SP_FileDialogNewFolder));
  mnuFunkmodemBearbeiten->setIcon(EditStationGlyph());
  mnuFunkmodemLoeschen->setIcon(DeleteStationGlyph());
  mnuDateiBeenden->setIcon(s->standardIcon(QStyle::SP_DialogCloseButton));
  bar->addAction(mnuDateiNeu);       // sbtnNeu
  bar->addAction(mnuDateiOeffnen);   // sbtnOeffnen
  bar->addAction(mnuDateiSpeichern); // sbtnSpeichern
  bar->addSeparator();
  bar->addAction(mnuFunkmodemEinfuegen);   // sbtnEinfuegen
  bar->addAction(mnuFunkmodemBearbeiten);  // sbtnEditieren
  bar->addAction(mnuFunkmodemLoeschen);    // sbtnLoeschen
  bar->addSeparator();
  bar->addAction(mnuDateiBeenden);  // sbtnEnde
}

// The background label covers the whole central widget, under the tree and the details group; Sync
// shows either the label or the tree and the details.
void TfrmMain::CreateSurface() {
  auto* centre = new QWidget(this);
  setCentralWidget(centre);

  pnlBackground = new QLabel(centre);
  pnlBackground->setAlignment(Qt::AlignCenter);
  pnlBackground->setAutoFillBackground(true);
  QPalette white = pnlBackground->palette();
  white.setColor(QPalette::Window, Qt::white);
  pnlBackground->setPalette(white);

  tvFML = new QTreeWidget(centre);
  tvFML->setHeaderHidden(true);
  tvFML->setColumnCount(1);
  tvFML->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvFML->setExpandsOnDoubleClick(false);
  tvFML->setSelectionMode(QAbstractItemView::SingleSelection);
  // Insert, edit and delete in the context menu are enabled from the logic's ContextPopup at each
  // right-click.
  tvFML->setContextMenuPolicy(Qt::CustomContextMenu);
  tvFML->setMouseTracking(true);  // hot tracking
  tvFML->installEventFilter(this);
  tvFML->viewport()->installEventFilter(this);
  connect(tvFML, &QTreeWidget::itemSelectionChanged, this, [this] { TreeSelectionChanged(); });
  connect(tvFML, &QTreeWidget::itemDoubleClicked, this, [this] { Run(&TMainLogic::Edit); });
  connect(tvFML, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const TContextStates states = logic_->ContextPopup();
    pmFM_Einfuegen->setEnabled(states.Insert);
    pmFM_Bearbeiten->setEnabled(states.Edit);
    pmFM_Loeschen->setEnabled(states.Delete);
    KontextMenu->popup(tvFML->viewport()->mapToGlobal(at));
  });

  // The operating-mode caption and box share their place (y 98) with the first row of channel
  // counts; SyncDetails shows the mode for the central modem and the counts for a station, never
  // both.
  gbDetails = new QGroupBox(Q("@19Funkmodem"), centre);
  Caption(gbDetails, "@10Name:", {10, 26, 110, 17});
  stFuMoName = StaticBox(gbDetails, {124, 24, 200, 20});
  Caption(gbDetails, "@11Typ:", {10, 50, 110, 17});
  stFuMoTyp = StaticBox(gbDetails, {124, 48, 200, 20});
  Caption(gbDetails, "@12Adresse:", {10, 74, 110, 17});
  stFuMoAdresse = StaticBox(gbDetails, {124, 72, 50, 20});
  lblBetriebsart = Caption(gbDetails, "@18Betriebsart:", {10, 98, 110, 17});
  stBetriebsart = StaticBox(gbDetails, {124, 96, 200, 20});
  lblCounts[0] = Caption(gbDetails, "@16Analoge Ausg\xE4nge:", {10, 98, 140, 17});
  stAnalogAus = StaticBox(gbDetails, {154, 96, 50, 20});
  lblCounts[1] = Caption(gbDetails, "@15Analoge Eing\xE4nge:", {244, 98, 140, 17});
  stAnalogEin = StaticBox(gbDetails, {388, 96, 50, 20});
  lblCounts[2] = Caption(gbDetails, "@14Digitale Ausg\xE4nge:", {10, 122, 140, 17});
  stDigitalAus = StaticBox(gbDetails, {154, 120, 50, 20});
  lblCounts[3] = Caption(gbDetails, "@13Digitale Eing\xE4nge:", {244, 122, 140, 17});
  stDigitalEin = StaticBox(gbDetails, {388, 120, 50, 20});
  // The hint is drawn six points larger, bold and italic, and FormResize centres it in the group.
  lblHinweis = new QLabel(Q("@17Bitte ein Funkmodem ausw\xE4hlen"), gbDetails);
  QFont hint = lblHinweis->font();
  hint.setPointSize(hint.pointSize() + 6);
  hint.setBold(true);
  hint.setItalic(true);
  lblHinweis->setFont(hint);
  // Every change the grid makes to the project syncs the whole window.
  sgKanal = new TChannelGridWidget(gbDetails, logic_->Grid, core_.Project, [this] { Sync(); });

  // Panel 0 holds the control hints at a fixed 500 pixels; panel 1 takes the rest and shows the
  // logic's Clock text.
  StatusPanel0 = new QLabel(this);
  StatusPanel0->setFixedWidth(500);
  StatusPanel1 = new QLabel(this);
  StatusPanel1->setAlignment(Qt::AlignCenter);
  statusBar()->addWidget(StatusPanel0);
  statusBar()->addWidget(StatusPanel1, 1);
  statusBar()->setSizeGripEnabled(false);
}

// Lays out the central area from its current size. For example, the lower edge of the
// digital-output box is 120 + 20 = 140; in a group 400 high, the grid is 400 - 140 - 10 = 250
// high, starts at 400 - 250 - 5 = 145 and is 478 - 16 = 462 wide. A negative height is clamped to
// 0.
void TfrmMain::FormResize() {
  QWidget* centre = centralWidget();
  const int w = centre->width(), h = centre->height();
  pnlBackground->setGeometry(0, 0, w, h);
  tvFML->setGeometry(0, 0, kTreeWidth, h);
  gbDetails->setGeometry(w - kDetailsWidth, 0, kDetailsWidth, h);
  // The grid fills the group below the channel counts.
  const int height = gbDetails->height() - (stDigitalAus->y() + stDigitalAus->height()) - 10;
  sgKanal->setGeometry(8, gbDetails->height() - height - 5, kDetailsWidth - 16, std::max(0, height));
  lblHinweis->adjustSize();
  lblHinweis->move((gbDetails->width() - lblHinweis->width()) / 2, (gbDetails->height() - lblHinweis->height()) / 2);
}

// Qt's resize is handled first, so FormResize sees the new central size.
void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FormResize();
}

// shown_ makes these steps run on the first show only, even if the window is shown again later.
void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  AboutBox1.Copyright = "V060829\t" + AboutBox1.Copyright;
  logic_->Show();
  Sync();
}

// closing_for_good_ skips the logic's CloseQuery once the logic has terminated. Sync runs on both
// outcomes, so the controls show whatever the query changed.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (closing_for_good_ || logic_->CloseQuery()) {
    timer_.stop();
    event->accept();
  } else {
    event->ignore();
  }
  Sync();
}

// Only the tick on which Tick returns true gets the full Sync, layout and column widths. The
// column widths are set after FormResize so they are computed for the grid's final width. The
// other ticks refresh just the commands and the clock.
void TfrmMain::MainTimer() {
  const bool started = logic_->Tick(clock_.Now());
  if (logic_->Terminated) {
    // The program ends at once after the start-up's message.
    timer_.stop();
    closing_for_good_ = true;
    close();
    // When an event loop already runs, it is ended with code 1; before exec has started, there is
    // no loop and closing is all that is done.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(1);
    return;
  }
  if (started) {
    Sync();
    FormResize();
    sgKanal->SetupColumns();
  } else {
    SyncCommands();
  }
}

// Calls the logic member through its pointer, then mirrors whatever it changed.
void TfrmMain::Run(void (TMainLogic::*command)()) {
  (logic_.get()->*command)();
  Sync();
}

// Walks two levels: the menu bar's actions and the actions of each top menu. Actions without a
// stored caption, such as separators and the recent-file entries, are skipped. Hints and tool tips
// are built from the translated text. The context menu is translated last, in its own text
// section.
void TfrmMain::TranslateWindow() {
  TLanguageTexts& texts = core_.Texts;
  texts.SetTextSection("MENU");
  std::vector<QAction*> level;
  for (QAction* top : menuBar()->actions()) {
    level.push_back(top);
    if (top->menu())
      for (QAction* below : top->menu()->actions()) level.push_back(below);
  }
  for (QAction* a : level) {
    const QByteArray caption = a->property("caption").toByteArray();
    if (caption.isEmpty()) continue;
    a->setText(Q(texts.TranslateText(caption.toStdString())));
    a->setStatusTip(HintOf(a->text()));
    a->setToolTip(HintOf(a->text()));
  }
  TranslateForm(this, "MAIN", texts);
  texts.SetTextSection("KONTEXT");
  for (QAction* a : KontextMenu->actions()) a->setText(Q(texts.TranslateText(a->property("caption").toByteArray().toStdString())));
}

// syncing_ stops re-entry while the controls change visibility, and lets TreeSelectionChanged
// ignore selection signals caused here. It is cleared before the focus move, because that move can
// itself lead to a Sync through GridExit. SyncTree sets the flag again for its own work.
void TfrmMain::Sync() {
  if (syncing_) return;
  syncing_ = true;
  const TMainLogic& l = *logic_;
  if (!l.Caption.empty()) setWindowTitle(Q(l.Caption));
  pnlBackground->setVisible(l.BackgroundShown);
  tvFML->setVisible(!l.BackgroundShown);
  gbDetails->setVisible(!l.BackgroundShown);
  syncing_ = false;
  if (l.TreeFocusRequests != focus_requests_) {
    // The tree changed: the grid goes before the next node shows, and with it the keyboard and
    // any cell editor, so that no cell of that node is edited behind the tree's back.
    focus_requests_ = l.TreeFocusRequests;
    sgKanal->hide();
    tvFML->setFocus();
  }
  SyncCommands();
  SyncTree();
  SyncDetails();
}

// Runs on every tick as well as in Sync, so it sets only enabled states and texts, and it rebuilds
// the recent menu only when the list differs from the one last shown.
void TfrmMain::SyncCommands() {
  const TMainLogic& l = *logic_;
  const TCommandStates& c = l.Commands;
  mnuDateiSpeichern->setEnabled(c.Save);
  mnuDateiSpeichernU->setEnabled(c.SaveAs);
  mnuFunkmodem->menuAction()->setEnabled(c.RadioModemMenu);
  mnuFunkmodemZFM->setEnabled(c.RadioModemMenu);
  mnuFunkmodemEinfuegen->setEnabled(c.Insert);
  mnuFunkmodemBearbeiten->setEnabled(c.Edit);
  mnuFunkmodemLoeschen->setEnabled(c.Delete);
  mnuDateiErstelleINI->setEnabled(core_.Project.ServerIniEnabled);
  StatusPanel1->setText(Q(l.Clock));

  // An enabled entry shows its caption as a decoded path; a disabled one shows the caption as
  // plain text.
  mnuLastActive->setText(l.LastActiveEnabled ? PathText(l.LastActiveCaption) : Q(l.LastActiveCaption));
  mnuLastActive->setData(QByteArray::fromStdString(l.LastActiveCaption));
  mnuLastActive->setEnabled(l.LastActiveEnabled);
  if (l.RecentItems != recent_shown_) {
    // New entries go on top, under the last-active entry and the separator.
    const QList<QAction*> actions = N171OpenRecent->actions();
    // Entries 0 and 1 are the last-active entry and the separator; deleteLater keeps an action
    // alive while its own triggered signal may still be running.
    for (int i = 2; i < actions.size(); ++i) {
      N171OpenRecent->removeAction(actions[i]);
      actions[i]->deleteLater();
    }
    for (const std::string& path : l.RecentItems) {
      QAction* a = N171OpenRecent->addAction(PathText(path));
      a->setData(QByteArray::fromStdString(path));
      connect(a, &QAction::triggered, this, [this, a] {
        logic_->OpenRecent(a->data().toByteArray().toStdString());
        Sync();
      });
    }
    recent_shown_ = l.RecentItems;
  }
}

// Each item stores its node's address as a quintptr under Qt::UserRole; SyncTree writes it.
TStationNode* TfrmMain::NodeOf(QTreeWidgetItem* item) const {
  return item ? reinterpret_cast<TStationNode*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Linear search over all items; returns nullptr for a null node or one with no item.
QTreeWidgetItem* TfrmMain::ItemOf(const TStationNode* node) const {
  if (!node) return nullptr;
  for (QTreeWidgetItemIterator it(tvFML); *it; ++it)
    if (NodeOf(*it) == node) return *it;
  return nullptr;
}

// The tree is rebuilt only when the logic's TreeRevision changes. The expanded state is carried
// over by node address, so a node that stays in the tree keeps it. The root gets a computer icon
// and every other node a network-drive icon. The selection is set under syncing_, so
// TreeSelectionChanged does not report it back to the logic.
void TfrmMain::SyncTree() {
  syncing_ = true;
  const TMainLogic& l = *logic_;
  const TStationTree& tree = core_.Project.Tree;
  if (l.TreeRevision != tree_revision_) {
    std::set<const TStationNode*> expanded;
    for (QTreeWidgetItemIterator it(tvFML); *it; ++it)
      if ((*it)->isExpanded()) expanded.insert(NodeOf(*it));
    tvFML->clear();
    QStyle* s = style();
    std::function<void(QTreeWidgetItem*, const TStationNode&)> add = [&](QTreeWidgetItem* item, const TStationNode& n) {
      item->setText(0, Q(n.Text()));
      item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(&n)));
      item->setIcon(0, s->standardIcon(n.Parent() ? QStyle::SP_DriveNetIcon : QStyle::SP_ComputerIcon));
      for (const auto& child : n.Children()) add(new QTreeWidgetItem(item), *child);
      item->setExpanded(expanded.count(&n) > 0);
    };
    if (tree.Root()) add(new QTreeWidgetItem(tvFML), *tree.Root());
    tree_revision_ = l.TreeRevision;
  }
  if (l.ExpandAllRequests != expand_requests_) {
    tvFML->expandAll();
    expand_requests_ = l.ExpandAllRequests;
  }
  QTreeWidgetItem* selected = ItemOf(tree.Selected());
  if (selected) {
    if (!selected->isSelected() || tvFML->currentItem() != selected) tvFML->setCurrentItem(selected);
    tvFML->scrollToItem(selected);
  } else {
    tvFML->clearSelection();
  }
  syncing_ = false;
}

// The texts and the visibility follow the logic's detail view on every call. The grid's cells are
// refilled only when the grid's Revision changed; its visibility is set after that refill.
void TfrmMain::SyncDetails() {
  const TMainLogic& l = *logic_;
  const TDetailView& d = l.Details;
  stFuMoName->setText(Q(d.Name));
  stFuMoTyp->setText(Q(d.Type));
  stFuMoAdresse->setText(Q(d.Address));
  stBetriebsart->setText(Q(d.Mode));
  stAnalogAus->setText(Q(d.AnalogOut));
  stAnalogEin->setText(Q(d.AnalogIn));
  stDigitalAus->setText(Q(d.DigitalOut));
  stDigitalEin->setText(Q(d.DigitalIn));
  const bool central = d.Shows == TDetailView::CentralModem, station = d.Shows == TDetailView::Station;
  lblHinweis->setVisible(d.Shows == TDetailView::None);
  lblBetriebsart->setVisible(central);
  stBetriebsart->setVisible(central);
  for (QLabel* w : {lblCounts[0], lblCounts[1], lblCounts[2], lblCounts[3], stAnalogAus, stAnalogEin, stDigitalAus, stDigitalEin})
    w->setVisible(station);
  if (d.Shows == TDetailView::None) FormResize();  // centres the hint
  if (l.Grid.Revision != grid_revision_) {
    grid_revision_ = l.Grid.Revision;
    sgKanal->ShowCells();
  }
  sgKanal->setVisible(l.GridVisible);
}

// Ignored while SyncTree changes the selection; otherwise the first selected node, or nullptr for
// an empty selection, goes to the logic.
void TfrmMain::TreeSelectionChanged() {
  if (syncing_) return;
  const QList<QTreeWidgetItem*> items = tvFML->selectedItems();
  logic_->Select(items.isEmpty() ? nullptr : NodeOf(items.front()));
  Sync();
}

// A null widget on either side means the focus came from or went outside the application, which
// does not count as leaving the grid. Exit lets the grid deal with the cell being left before the
// window syncs.
void TfrmMain::GridExit(QWidget* old, QWidget* now) {
  if (!sgKanal->isVisible() || !old || !now) return;
  auto inGrid = [this](QWidget* w) { return w == sgKanal || sgKanal->isAncestorOf(w); };
  // Only a move to another control of this window leaves the grid, not a message box.
  if (inGrid(old) && !inGrid(now) && now->window() == this) {
    logic_->Grid.Exit();
    Sync();
  }
}

// The keypad modifier is dropped so that keys on the number pad match the same shortcuts. A
// disabled action does not claim its key, so the focused control keeps it.
bool TfrmMain::IsMenuShortcut(const QKeyEvent& key) const {
  const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
  for (const QAction* a : {mnuDateiOeffnen, mnuDateiSpeichern, mnuDateiBeenden, mnuFunkmodemZFM, mnuFunkmodemEinfuegen,
                           mnuFunkmodemBearbeiten, mnuFunkmodemLoeschen, mnuInfo})
    if (a->isEnabled() && a->shortcut() == pressed) return true;
  return false;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // The menu's keys are the window's wherever its focus is: no control (a cell's line editor
    // with its own Ctrl+Z and Ctrl+E) keeps them for itself.
    auto* w = qobject_cast<QWidget*>(watched);
    // An ignored ShortcutOverride tells Qt the widget does not want the key as a key press, so the
    // shortcut reaches the action; returning true keeps the widget from accepting it.
    if (w && w->window() == this && IsMenuShortcut(*static_cast<QKeyEvent*>(event))) {
      event->ignore();
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::StatusTip) {
    // Panel 0 is the hint's place; as a temporary message of the bar it would hide the clock.
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    StatusPanel0->setText(tip);
    // The widget whose tip is shown is kept so a later hide can clear it; an empty tip clears it
    // at once.
    hint_owner_ = tip.isEmpty() ? nullptr : qobject_cast<QWidget*>(watched);
    return true;
  }
  if (event->type() == QEvent::Hide && hint_owner_) {
    // A control that is hidden (a dialog closed over it) gets no mouse-leave: its hint goes now.
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == hint_owner_ || w->isAncestorOf(hint_owner_))) {
      StatusPanel0->clear();
      hint_owner_ = nullptr;
    }
    return false;
  }
  // Enter, Insert and Delete in the tree go to the logic's KeyDown; all other keys return false
  // and reach the tree as usual.
  if (watched == tvFML && event->type() == QEvent::KeyPress) {
    TTreeKey key = TTreeKey::Other;
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter: key = TTreeKey::Enter; break;
      case Qt::Key_Insert: key = TTreeKey::Insert; break;
      case Qt::Key_Delete: key = TTreeKey::Delete; break;
      default: break;
    }
    if (key == TTreeKey::Other) return false;
    logic_->KeyDown(key);
    Sync();
    return true;
  }
  if (watched == tvFML->viewport()) {
    // A station is dragged with the left button; the drop is not signalled as accepted, but
    // the station moves where the button is released.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
      case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton) {
          drag_pressed_ = true;
          dragging_ = false;
          drag_start_ = mouse->position().toPoint();
        }
        return false;
      case QEvent::MouseMove:
        if (drag_pressed_ && (mouse->buttons() & Qt::LeftButton)) {
          // A drag starts only after the mouse has moved startDragDistance from the press point;
          // until then presses and moves reach the tree normally.
          if (!dragging_ && (mouse->position().toPoint() - drag_start_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
            tvFML->viewport()->setCursor(Qt::ForbiddenCursor);
          }
          // During a drag the moves are swallowed, so the tree neither changes its selection nor
          // scrolls with the mouse.
          if (dragging_) return true;
        }
        return false;
      case QEvent::MouseButtonRelease:
        if (mouse->button() != Qt::LeftButton) return false;
        drag_pressed_ = false;
        if (!dragging_) return false;
        dragging_ = false;
        tvFML->viewport()->unsetCursor();
        // Empty space under the cursor passes nullptr to EndDrag.
        logic_->EndDrag(NodeOf(tvFML->itemAt(mouse->position().toPoint())));
        Sync();
        return true;
      default: return false;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Sync runs first so the window behind the modal dialog shows the current state; each dialog
// returns true only when it was accepted.
bool TfrmMain::RunProjectNameDialog() {
  Sync();
  TfrmProjektname dialog(this, core_.Project);
  return dialog.exec() == QDialog::Accepted;
}

bool TfrmMain::RunCentralModemDialog(TZFMEditor& editor) {
  Sync();
  TfrmZFM dialog(this, editor, core_.Tables.Central);
  return dialog.exec() == QDialog::Accepted;
}

bool TfrmMain::RunStationDialog(TStationEditor& editor) {
  Sync();
  TfrmFuMo dialog(this, editor);
  return dialog.exec() == QDialog::Accepted;
}

// Returns an empty string when the dialog is cancelled or nothing is selected; otherwise the
// chosen path in the file system's encoding.
std::string TfrmMain::AskOpenFile(const std::string& folder) {
  QFileDialog dialog(this, Q("\xD6" "ffnen einer Konfigurationsdatei"), PathText(folder));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(QStringLiteral("Konfigurationsdateien (*.ini)"));
  dialog.setDefaultSuffix(QStringLiteral("ini"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return FileSystemPath(dialog.selectedFiles().front());
}

// The default suffix adds ".ini" to a name typed without one; the proposed name is preselected.
std::string TfrmMain::AskSaveFile(const std::string& folder, const std::string& file) {
  QFileDialog dialog(this, QStringLiteral("Konfigurationsdatei speichern..."), PathText(folder));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // Save asks itself
  dialog.setNameFilter(QStringLiteral("Konfiguationsdateien (*.ini)"));
  dialog.setDefaultSuffix(QStringLiteral("ini"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.selectFile(PathText(file));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return FileSystemPath(dialog.selectedFiles().front());
}

// The port names come straight from serial::ListSerialPorts, in its order.
std::vector<std::string> TfrmMain::MachinePorts() {
  std::vector<std::string> ports;
  serial::ListSerialPorts(ports);
  return ports;
}

}  // namespace configurator::windows

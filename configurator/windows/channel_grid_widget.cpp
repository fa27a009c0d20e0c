/*
 * Shows a TChannelGrid in a QTableWidget whose indices are shifted by one: grid row 0 is the
 * header row and grid column 0 the label column, so table index (r, c) is grid cell (c+1, r+1).
 * FixedCells paints both headers and CellDelegate paints the data cells from the current station's
 * channel records, while its line editor reads and writes the grid's cell text. Every move to
 * another cell goes through currentChanged, which asks the grid's SelectCell and puts the old cell
 * back when it is refused. ShowCells refills the items with the showing_ and filling_ flags set,
 * so that neither the move check nor an automatic editor reacts to the refill.
 */
#include "configurator/windows/channel_grid_widget.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "configurator/channel_grid.h"
#include "configurator/project.h"
#include "configurator/windows/qt_text.h"
#include "platform/text_format.h"

namespace configurator::windows {

namespace {

// Stored on each line editor, so the delegate's event filter knows which grid cell (1-based column
// and row) the editor belongs to.
constexpr char kColumnProperty[] = "gridColumn";
constexpr char kRowProperty[] = "gridRow";

// Text sits 2 pixels right of and 4 pixels below a cell's top-left corner.
constexpr int kTextLeft = 2;
constexpr int kTextTop = 4;
// Shared by the headers and the data cells, so text sits at the same offset in both.
void DrawCellText(QPainter* p, const QRect& cell, const QString& text) {
  p->setPen(Qt::black);
  p->drawText(cell.adjusted(kTextLeft, kTextTop, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
}

// Background of a label cell by the channel's kind; any kind other than these four gets white.
QColor KindColour(const std::string& kind) {
  if (kind == "AA") return QColor(0x00, 0xFF, 0xFF);  // aqua
  if (kind == "AE") return QColor(0x00, 0xFF, 0x00);  // lime
  if (kind == "BA") return QColor(0xFF, 0x00, 0xFF);  // fuchsia
  if (kind == "BE") return QColor(0xFF, 0xFF, 0x00);  // yellow
  return Qt::white;
}

// The header row (button face) and the label column (coloured by kind) draw themselves.
class FixedCells : public QHeaderView {
 public:
  FixedCells(Qt::Orientation o, TChannelGridWidget* grid) : QHeaderView(o, grid), grid_(grid) {}

 protected:
  // A horizontal section s shows grid cell (s+1, 0), which skips the label column. A vertical
  // section s shows (0, s+1) only while the grid has that row; otherwise the cell stays an empty
  // button face. The save/restore pair hands the painter back with the pen and brush Qt had set.
  void paintSection(QPainter* p, const QRect& rect, int section) const override {
    p->save();
    QColor background = palette().color(QPalette::Button);
    QString text;
    if (orientation() == Qt::Horizontal) {
      text = Q(grid_->Grid().Cell(section + 1, 0));
    } else if (section + 1 < grid_->Grid().RowCount()) {
      text = Q(grid_->Grid().Cell(0, section + 1));
      if (const TWert* w = grid_->Channel(section)) background = KindColour(w->Kind);
    }
    p->fillRect(rect, background);
    p->setPen(Qt::gray);
    p->drawRect(rect.adjusted(0, 0, -1, -1));
    DrawCellText(p, rect, text);
    p->restore();
  }

 private:
  // Not owned: the grid widget is the header's parent.
  TChannelGridWidget* grid_;
};

// Data cells show the channel record's own values; the editor works on the grid's cell text,
// which the grid takes into the channel when the editor is left.
class CellDelegate : public QStyledItemDelegate {
 public:
  explicit CellDelegate(TChannelGridWidget* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  // The item's own text is not drawn. A row with no channel record gets only the white fill. The
  // focus frame is inset by one pixel so that its right and bottom edges fall inside the cell.
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->fillRect(option.rect, Qt::white);
    if (const TWert* w = grid_->Channel(index.row()))
      DrawCellText(p, option.rect, Q(TChannelGrid::ValueText(*w, index.column() + 1)));
    if (option.state & QStyle::State_HasFocus) {
      p->setPen(QPen(Qt::black, 1, Qt::DotLine));
      p->drawRect(option.rect.adjusted(0, 0, -1, -1));
    }
    p->restore();
  }
  // Every keystroke writes the editor's text into the grid cell at once, so the grid holds the
  // pending text before the cell is left. Qt emits textEdited only for the user's typing, not for
  // setText, so filling the editor and Escape's reset write nothing back. The connection's context
  // is the editor itself, so the connection ends with it.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    const int col = index.column() + 1, row = index.row() + 1;
    connect(edit, &QLineEdit::textEdited, edit, [g = grid_, col, row](const QString& text) {
      g->Grid().SetCellText(col, row, U16(text));
    });
    edit->setProperty(kColumnProperty, col);
    edit->setProperty(kRowProperty, row);
    return edit;
  }
  // The grid's cell text is used here, not the painted channel value, so text typed but not yet
  // taken survives a reopened editor.
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QLineEdit*>(editor)->setText(Q(grid_->Grid().Cell(index.column() + 1, index.row() + 1)));
  }
  // This only sets the QTableWidgetItem. The channel itself is changed when the grid takes the
  // cell, on a move (SelectCell) or on Enter (TakeCell).
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    model->setData(index, static_cast<QLineEdit*>(editor)->text());
  }

 protected:
  // Escape puts back the text from before the edit, the channel's stored value; Enter takes the
  // text. The editor stays open in both, as editing is always on.
  bool eventFilter(QObject* object, QEvent* event) override {
    // Returning true keeps the base filter from seeing these keys; it would close the editor on
    // Escape and commit and close it on Enter.
    auto* edit = qobject_cast<QLineEdit*>(object);
    if (edit && event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      const int col = edit->property(kColumnProperty).toInt(), row = edit->property(kRowProperty).toInt();
      if (key == Qt::Key_Escape) {
        // The editor is reset with setText, which emits no textEdited, so the reverted text is not
        // written into the grid a second time.
        grid_->Grid().RevertCell(col, row);
        edit->setText(Q(grid_->Grid().Cell(col, row)));
        edit->selectAll();
        return true;
      }
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Runs changed_ only when the grid reports that it stored the cell.
        grid_->TakeCell(col, row);
        edit->selectAll();
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  TChannelGridWidget* grid_;
};

}  // namespace

// Grid column 0 is drawn by the vertical header, so the table has one column fewer than the grid.
// The vertical scroll bar is always shown, so SetupColumns can subtract its width without knowing
// the row count. With every edit trigger on and edit() overridden, an editor opens as soon as the
// user reaches a cell.
TChannelGridWidget::TChannelGridWidget(QWidget* parent, TChannelGrid& grid, TProject& project,
                                       std::function<void()> changed)
    : QTableWidget(parent), grid_(grid), project_(project), changed_(std::move(changed)) {
  setColumnCount(TChannelGrid::kColumns - 1);
  setHorizontalHeader(new FixedCells(Qt::Horizontal, this));
  setVerticalHeader(new FixedCells(Qt::Vertical, this));
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(22);
  horizontalHeader()->setFixedHeight(22);
  setItemDelegate(new CellDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::AllEditTriggers);
  setTabKeyNavigation(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setShowGrid(true);
}

// Table rows map one to one onto the current node's station's Channels. Returns nullptr when there
// is no current node, when its Station() gives none, or when the row is negative or past the last
// channel.
const TWert* TChannelGridWidget::Channel(int row) const {
  const TFuMo* st = project_.CurrentNode ? project_.CurrentNode->Station() : nullptr;
  if (!st || row < 0 || size_t(row) >= st->Channels.size()) return nullptr;
  return &st->Channels[size_t(row)];
}

// When the grid stores nothing (CommitChannelCell false), the window is not synced.
void TChannelGridWidget::TakeCell(int col, int row) {
  if (grid_.CommitChannelCell(col, row)) changed_();
}

// The client width is exact because the vertical scroll bar is always on and the horizontal one
// always off. The label column's least width is the widest of the four kinds' label formats filled
// with 99, the largest two-digit number. Each data column's least width is that of its header
// text; for example, a header 40 pixels wide needs 44. ChannelColumnWidths then shares the client
// width among the six columns.
void TChannelGridWidget::SetupColumns() {
  const int client = width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
  // The fixed cells' texts stay whole: the headers, and the labels up to two-digit numbers.
  auto fit = [](const QHeaderView* h, const std::string& text) {
    return 2 * kTextLeft + h->fontMetrics().horizontalAdvance(Q(text));
  };
  std::array<int, 6> least{};
  const TChannelLabelFormats& f = grid_.LabelFormats;
  for (const std::string* format : {&f.AA, &f.AE, &f.BA, &f.BE})
    least[0] = std::max(least[0], fit(verticalHeader(), platform::FormatText(*format, {99})));
  for (int c = 1; c < TChannelGrid::kColumns; ++c) least[size_t(c)] = fit(horizontalHeader(), grid_.Cell(c, 0));
  const std::array<int, 6> w = ChannelColumnWidths(client, least);
  verticalHeader()->setFixedWidth(w[0]);
  for (int c = 1; c < TChannelGrid::kColumns; ++c) setColumnWidth(c - 1, w[size_t(c)]);
}

// rows leaves out grid row 0, which the horizontal header shows. Items are created or changed only
// where their text differs, so an open editor is not destroyed. While showing_ is set,
// currentChanged does not consult the grid about setRowCount and setCurrentCell; while filling_ is
// set, edit() opens no editor for them.
void TChannelGridWidget::ShowCells() {
  showing_ = true;
  filling_ = true;
  const int rows = grid_.RowCount() - 1;
  if (rowCount() != rows) setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < TChannelGrid::kColumns - 1; ++c) {
      const QString text = Q(grid_.Cell(c + 1, r + 1));
      QTableWidgetItem* it = item(r, c);
      if (!it)
        setItem(r, c, new QTableWidgetItem(text));
      else if (it->text() != text)
        it->setText(text);
    }
  }
  // The grid keeps the cell selected last, as long as the rows reach it.
  if (grid_.Row - 1 < rows && (currentRow() != grid_.Row - 1 || currentColumn() != grid_.Col - 1))
    setCurrentCell(grid_.Row - 1, grid_.Col - 1);
  // The headers and the viewport are repainted explicitly because they draw from the channel
  // records, which item changes do not invalidate.
  showing_ = false;
  filling_ = false;
  horizontalHeader()->viewport()->update();
  verticalHeader()->viewport()->update();
  viewport()->update();
}

// An accepted move runs changed_ (the window's Sync) before Qt's own handling. On a refusal, the
// current index is set back to the grid's Row and Col with showing_ set, so the nested
// currentChanged passes straight through to the base class. The refused index itself never reaches
// the base class.
void TChannelGridWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (!showing_ && current.isValid()) {
    if (!grid_.SelectCell(current.column() + 1, current.row() + 1)) {
      // Refused: the cell left stays the current one, its editor open.
      showing_ = true;
      const QModelIndex back = model()->index(grid_.Row - 1, grid_.Col - 1);
      if (back.isValid()) selectionModel()->setCurrentIndex(back, QItemSelectionModel::ClearAndSelect);
      showing_ = false;
      return;
    }
    changed_();
  }
  QTableWidget::currentChanged(current, previous);
}

}  // namespace configurator::windows

namespace configurator::windows {

// Opens the editor on the current cell when the grid gains focus, unless one is already open.
void TChannelGridWidget::focusInEvent(QFocusEvent* event) {
  QTableWidget::focusInEvent(event);
  if (currentIndex().isValid() && state() != QAbstractItemView::EditingState) edit(currentIndex());
}

// Only CurrentChanged is filtered. It opens nothing while the cells are being filled, or when
// neither the grid nor any child of it has the keyboard focus. Other triggers such as a click or a
// key pass through unchanged.
bool TChannelGridWidget::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (trigger == CurrentChanged && (filling_ || (!hasFocus() && !isAncestorOf(QApplication::focusWidget()))))
    return false;
  return QTableWidget::edit(index, trigger, event);
}

}  // namespace configurator::windows

/*
 * Shows a picture held as bytes in a dataset field and writes pictures back as BMP. The link's
 * data and active notifications clear the cached picture_, which is decoded from the field again
 * at once (AutoDisplay) or on LoadPicture. loaded_ keeps a record's bytes from being decoded
 * twice. Writes go through SetPicture, which file loading, cutting and pasting call.
 */
#include "desktop/ui/DBImage.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>

#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "desktop/ui/Guard.h"

namespace desktop::ui {

TDBImage::TDBImage(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  link_.SetOnDataChange([this] { DataChange(); });
  link_.SetOnActiveChange([this] { DataChange(); });
}

QByteArray TDBImage::BitmapBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // A failed encoding raises here, so SetPicture stops before the field is touched.
  if (!image.save(&buffer, "BMP")) throw EInvalidGraphic("The picture cannot be stored as a bitmap");
  return bytes;
}

QImage TDBImage::ImageFromBytes(const QByteArray& bytes) {
  QImage image;
  // loadFromData detects the format from the bytes; empty or unreadable bytes leave the image
  // null, which Show draws as no picture.
  image.loadFromData(bytes);
  return image;
}

void TDBImage::DataChange() {
  // Clearing loaded_ makes the next LoadPicture decode the new record; with AutoDisplay off the
  // box stays blank until then.
  loaded_ = false;
  picture_ = QImage();
  if (autoDisplay_) LoadPicture();
  else Show();
}

void TDBImage::LoadPicture() {
  platform::data::TField* f = link_.Field();
  if (f != nullptr && !loaded_) {
    std::string bytes = f->AsString();
    picture_ = ImageFromBytes(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    loaded_ = true;
  }
  Show();
}

void TDBImage::SetAutoDisplay(bool value) {
  autoDisplay_ = value;
  if (value) LoadPicture();
}

void TDBImage::SetStretch(bool value) {
  stretch_ = value;
  Show();
}

void TDBImage::Show() {
  if (picture_.isNull()) {
    setPixmap(QPixmap());
    return;
  }
  QPixmap pixmap = QPixmap::fromImage(picture_);
  // Stretch scales to the label ignoring aspect ratio; an empty size (not yet laid out) shows the
  // picture unscaled.
  setPixmap(stretch_ && !size().isEmpty() ? pixmap.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                          : pixmap);
}

void TDBImage::SetPicture(const QImage& image) {
  platform::data::TField* f = link_.Field();
  if (f == nullptr) throw platform::data::EDatabaseError("The picture box has no field");
  // Refused before anything is written: no field, read-only box, or the dataset not entering edit
  // state.
  if (readOnly_ || !link_.Edit()) throw platform::data::EDatabaseError("The picture cannot be changed now");
  // A null image stores empty bytes, which clears the picture; CutToClipboard relies on this.
  QByteArray bytes = image.isNull() ? QByteArray() : BitmapBytes(image);
  f->SetAsString(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
  picture_ = image;
  // The picture is already current, so LoadPicture will not decode it back from the field.
  loaded_ = true;
  Show();
}

void TDBImage::LoadFromFile(const QString& path) {
  QImageReader reader(path);
  QImage image = reader.read();
  if (image.isNull()) throw EInvalidGraphic("Not a picture: " + path.toStdString());
  SetPicture(image);
}

void TDBImage::CopyToClipboard() const {
  if (!picture_.isNull()) QGuiApplication::clipboard()->setImage(picture_);
}

void TDBImage::CutToClipboard() {
  CopyToClipboard();
  SetPicture(QImage());
}

void TDBImage::PasteFromClipboard() {
  QImage image = QGuiApplication::clipboard()->image();
  if (image.isNull()) throw EInvalidGraphic("The clipboard holds no picture");
  SetPicture(image);
}

void TDBImage::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && onClick_) Guarded(onClick_);
}

void TDBImage::mouseDoubleClickEvent(QMouseEvent*) {
  if (onDblClick_) Guarded(onDblClick_);
}

void TDBImage::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  if (stretch_) Show();
}

}  // namespace desktop::ui

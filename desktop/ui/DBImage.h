// TDBImage: a data-aware picture box on a graphic field.
//
// The field stores a bitmap (BMP). Pictures are read from BMP, JPEG or PNG
// files (or the clipboard) and stored as BMP; a file that is not a readable
// picture raises EInvalidGraphic and leaves the record as it was. With
// AutoDisplay off the stored picture is shown only after LoadPicture().
#pragma once

#include <QImage>
#include <QLabel>
#include <functional>
#include <stdexcept>

#include "desktop/ui/DBEdit.h"

namespace desktop::ui {

class EInvalidGraphic : public std::runtime_error {
 public:
  explicit EInvalidGraphic(const std::string& message) : std::runtime_error(message) {}
};

class TDBImage : public QLabel, public TDBControlLink {
  Q_OBJECT

 public:
  explicit TDBImage(QWidget* parent = nullptr);

  // The picture shown (null when none).
  const QImage& Picture() const { return picture_; }
  // Stores `image` as a bitmap in the field (the dataset enters edit state).
  void SetPicture(const QImage& image);
  // Reads a picture file and stores it (EInvalidGraphic for a non-picture).
  void LoadFromFile(const QString& path);
  // Shows the stored picture now (for AutoDisplay off).
  void LoadPicture();

  bool AutoDisplay() const { return autoDisplay_; }
  void SetAutoDisplay(bool value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }

  void CopyToClipboard() const;
  void CutToClipboard();
  void PasteFromClipboard();

  void SetOnClick(std::function<void()> e) { onClick_ = std::move(e); }
  void SetOnDblClick(std::function<void()> e) { onDblClick_ = std::move(e); }

  // BMP bytes of an image, and an image from picture bytes of any readable kind.
  static QByteArray BitmapBytes(const QImage& image);
  static QImage ImageFromBytes(const QByteArray& bytes);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void DataChange();
  void Show();

  QImage picture_;
  bool autoDisplay_ = true;
  bool stretch_ = false;
  bool readOnly_ = false;
  bool loaded_ = false;
  std::function<void()> onClick_, onDblClick_;
};

}  // namespace desktop::ui

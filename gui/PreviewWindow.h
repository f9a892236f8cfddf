// The preview window on screen: the path field and the picture at the form's
// positions inside a content area that the form scrolls vertically itself;
// a picture wider than the window gets a horizontal scroll bar. Wheel turns
// page through the queue.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include "gui/ControlViews.h"
#include "gui/FormView.h"

namespace corvale {

class TForm2;

class TPreviewWindowView : public TFormWindow<QWidget> {
public:
    TPreviewWindowView(TQtHost& host, TForm2& form);

    void Sync() override;
    int ScrollBarHeight() const override;
    TEditView* Edit() const { return FEdit; }
    TImageView* Image() const { return FImage; }
    QScrollArea* Area() const { return FArea; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // One wheel notch pages one entry; finer wheels add up to notches.
    void Wheel(QWheelEvent* event);
    void ResizeContent();

    TForm2& FForm2;
    QScrollArea* FArea;
    QWidget* FContent;
    TEditView* FEdit;
    TImageView* FImage;
    const TGraphic* FShownPicture = nullptr;
    int FWheel = 0;
};

}  // namespace corvale

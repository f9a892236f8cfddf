// The queue as a window other than the one holding it sees it: the preview
// window reaches the queue through this, not through the main window.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/ConversionSettings.h"
#include "app/Queue.h"
#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "platform/Actions.h"

namespace corvale {

class TForm2;

// What the preview window needs of the window that holds the queue: the
// entries, the current one, loading one, and the navigation actions whose
// shortcuts it sets.
class TQueueBrowser {
public:
    virtual ~TQueueBrowser() = default;
    virtual const TQueue& Queue() const = 0;
    virtual TQueueSelection& Selection() = 0;
    // Loads entry index into a new raster, filling in its dimension text
    // when still unknown; false when no reader accepts it.
    virtual bool LoadQueueEntry(int index, std::unique_ptr<TBitmap>& bitmap, std::string* reason = nullptr,
                                TLoadInfo* info = nullptr) = 0;
    virtual TConversionSettings Settings() const = 0;
    // Previews the current entry as a click on it does.
    virtual void PreviewCurrent() = 0;
    virtual std::array<TAction*, 4> NavigationActions() = 0;  // prev, next, line up, line down
    // The preview window registers itself here (null when it goes).
    virtual void SetPreview(TForm2* preview) = 0;
};

}  // namespace corvale

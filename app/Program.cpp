#include "app/Program.h"

#include "app/FCorvale.h"
#include "platform/Application.h"
#include "preview/FormPreview.h"

namespace corvale {

int RunProgram(THost& host, const std::vector<std::string>& args) {
    Application().Reset();
    Application().SetHost(&host);
    Application().SetCommandLine(args);
    {
        // The preview window sets the main window's action shortcuts, so the
        // main window comes first.
        TForm1 form1;
        TForm2 form2(form1);
        Application().Run();
    }
    Application().Reset();
    return 0;
}

}  // namespace corvale

#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "QuorvelineCore/novidades/ajuda.h"

namespace quorveline::app {

class Workspace;

// What the about window shows of this build.
struct SobreOBuild {
    std::string versao;           // the marketing version
    std::string build;            // `git describe` at configure time, "?" without one
    std::string direitos;         // the rights notice
    std::string enderecoSuporte;  // empty: the line that names it is left out

    // This build's values (the CMake cache values and the version).
    static SobreOBuild desteBuild(std::string versao);
};

// The content of the "about" window: name, version and build, the rights notice,
// the open-source libraries linked in with their licences, and buttons that open
// the help, terms and privacy pages in the language shown now.
class AboutView final : public QWidget {
    Q_OBJECT

  public:
    // The name and licence are shown verbatim; the note, a sentence about the
    // licence, is translated.
    struct Dependency {
        const char* name;
        const char* license;
        const char* nota = nullptr;
    };
    static constexpr int kLargura = 460;

    // The libraries the program links, in the order shown.
    static const std::vector<Dependency>& dependencies();

    // `emPortugues`: the language the interface shows now.
    AboutView(SobreOBuild sobre, Workspace& workspace, Ajuda ajuda, bool emPortugues,
              QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void dismiss();

    Workspace& workspace_;
    Ajuda ajuda_;
    bool emPortugues_;
};

}  // namespace quorveline::app

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/novidades/site.h"

namespace quorveline {

// The addresses of the product site's help, release-notes, terms and privacy
// pages, each in Portuguese and in English. Without a site root every address is
// empty, and an empty address opens nothing.
class Ajuda {
  public:
    explicit Ajuda(std::string_view raiz = site::raiz()) : raiz_(raiz) {}

    std::string instalar() const { return pagina("/instalar"); }
    std::string instalarEN() const { return pagina("/en/install.html"); }
    std::string novidades() const { return pagina("/novidades"); }
    std::string novidadesEN() const { return pagina("/en/whats-new"); }
    std::string termos() const { return pagina("/termos.html"); }
    std::string termosEN() const { return pagina("/en/terms.html"); }
    std::string privacidade() const { return pagina("/privacidade.html"); }
    std::string privacidadeEN() const { return pagina("/en/privacy.html"); }

    // The install page in the first of the system's preferred languages; an
    // empty list counts as English.
    std::string instalarNoIdiomaDoSistema(const std::vector<std::string>& idiomas) const {
        return !idiomas.empty() && emPortugues(idiomas.front()) ? instalar() : instalarEN();
    }

    // A language code that selects the Portuguese pages.
    static bool emPortugues(std::string_view idioma) { return idioma.starts_with("pt"); }

    const std::string& raiz() const { return raiz_; }

  private:
    std::string pagina(std::string_view path) const {
        return raiz_.empty() ? std::string() : raiz_ + std::string(path);
    }

    std::string raiz_;
};

}  // namespace quorveline

#include <windows.h>

#include "plateforme/casse.h"
#include "plateforme/texte_win.h"

namespace ardev {

std::string cleLocale(std::string_view texte) {
  const auto w = u16(texte);
  if (!w) return std::string(texte);
  // Runs of units outside surrogate pairs, each unit mapped on its own by the system's table;
  // the pairs are copied as they are, as the file system leaves them.
  std::wstring cle(*w);
  const auto substitut = [](wchar_t u) { return u >= 0xD800 && u <= 0xDFFF; };
  for (std::size_t i = 0; i < w->size();) {
    std::size_t fin = i;
    while (fin < w->size() && !substitut((*w)[fin])) ++fin;
    if (fin > i)
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w->data() + i, static_cast<int>(fin - i), cle.data() + i,
                    static_cast<int>(fin - i), nullptr, nullptr, 0);
    while (fin < w->size() && substitut((*w)[fin])) ++fin;
    i = fin;
  }
  return u8(cle);
}

}  // namespace ardev

/*
 * Holds fixed lists of French words and towns, hands them out as read-only views, and turns names
 * into plain lower-case text for e-mail addresses. The views point into constant arrays that live
 * as long as the program, so callers may keep them and own nothing. The folding table covers the
 * accented letters of the lists, which ties the two together: a new entry with another accented
 * letter needs a new row there.
 */
#include "sandbox/french_words.hpp"

#include <array>
#include <cctype>
#include <string>

namespace sandbox {

namespace {

// The sizes of these arrays are written out. An extra entry fails to compile, but removing one
// without lowering the size leaves an empty string at the end that callers can pick.
constexpr std::array<std::string_view, 32> kFirstNames = {
    "Camille", "Léa",    "Manon",  "Chloé",   "Inès",     "Juliette", "Louise",    "Émilie",
    "Claire",  "Hélène", "Sophie", "Amélie",  "Margaux",  "Céline",   "Nathalie",  "Isabelle",
    "Lucas",   "Hugo",   "Louis",  "Jules",   "Théo",     "Gabriel",  "Arthur",    "Mathis",
    "Nicolas", "Julien", "Thomas", "Antoine", "François", "Jérôme",   "Sébastien", "Benoît",
};

// Thomas, François and Nicolas are first names above as well, so a full name can repeat itself.
// The two lists give 32 x 40 = 1280 different pairs; a larger set of people must contain
// namesakes.
constexpr std::array<std::string_view, 40> kLastNames = {
    "Martin",   "Bernard",  "Dubois",  "Thomas",   "Robert",   "Richard",  "Petit",   "Durand",
    "Leroy",    "Moreau",   "Simon",   "Laurent",  "Lefèvre",  "Michel",   "Garcia",  "David",
    "Bertrand", "Roux",     "Vincent", "Fournier", "Morel",    "Girard",   "André",   "Lefebvre",
    "Mercier",  "Dupont",   "Lambert", "Bonnet",   "François", "Martinez", "Legrand", "Garnier",
    "Faure",    "Rousseau", "Blanc",   "Guérin",   "Muller",   "Henry",    "Roussel", "Nicolas",
};

constexpr std::array<std::string_view, 20> kTrades = {
    "Boulangerie",
    "Cabinet d'expertise comptable",
    "Pharmacie",
    "Garage",
    "Cabinet d'avocats",
    "Agence immobilière",
    "Imprimerie",
    "Menuiserie",
    "Clinique vétérinaire",
    "Cabinet d'architectes",
    "Transports",
    "Fromagerie",
    "Librairie",
    "Étude notariale",
    "Bureau d'études",
    "Maison de santé",
    "Brasserie",
    "Quincaillerie",
    "Atelier de reliure",
    "Cave à vins",
};

// Street names only, without a house number, postal code or town.
constexpr std::array<std::string_view, 20> kStreets = {
    "rue de la République", "avenue Jean Jaurès", "boulevard Gambetta", "rue Victor Hugo",
    "place de l'Église",    "rue Pasteur",        "avenue de la Gare",  "rue du Général de Gaulle",
    "chemin des Vignes",    "rue des Écoles",     "quai des Chartrons", "rue Nationale",
    "allée des Tilleuls",   "rue Émile Zola",     "cours Mirabeau",     "rue du Faubourg Saint-Denis",
    "impasse des Lilas",    "rue de la Paix",     "avenue Foch",        "rue Sainte-Catherine",
};

constexpr std::array<std::string_view, 15> kJobTitles = {
    "Gérant",
    "Gérante",
    "Directeur administratif",
    "Directrice financière",
    "Comptable",
    "Assistante de direction",
    "Responsable informatique",
    "Office manager",
    "Pharmacien titulaire",
    "Associé",
    "Secrétaire",
    "Chef d'atelier",
    "Responsable des achats",
    "Notaire",
    "Responsable qualité",
};

// Rows follow the member order of Town, with latitude before longitude in decimal degrees; west of
// Greenwich is negative, as for Bordeaux. Postal codes are text, which keeps the leading zero of
// 06000. The phone prefix cannot be derived from the region: Toulouse and Montpellier are both in
// Occitanie but have 05 and 04.
constexpr std::array<Town, 20> kTowns = {{
    {"Paris", "75011", "Île-de-France", "01", 48.8590, 2.3800},
    {"Lyon", "69002", "Auvergne-Rhône-Alpes", "04", 45.7578, 4.8320},
    {"Marseille", "13001", "Provence-Alpes-Côte d'Azur", "04", 43.2965, 5.3698},
    {"Bordeaux", "33000", "Nouvelle-Aquitaine", "05", 44.8378, -0.5792},
    {"Lille", "59000", "Hauts-de-France", "03", 50.6292, 3.0573},
    {"Nantes", "44000", "Pays de la Loire", "02", 47.2184, -1.5536},
    {"Strasbourg", "67000", "Grand Est", "03", 48.5734, 7.7521},
    {"Toulouse", "31000", "Occitanie", "05", 43.6047, 1.4442},
    {"Rennes", "35000", "Bretagne", "02", 48.1173, -1.6778},
    {"Montpellier", "34000", "Occitanie", "04", 43.6108, 3.8767},
    {"Nice", "06000", "Provence-Alpes-Côte d'Azur", "04", 43.7102, 7.2620},
    {"Dijon", "21000", "Bourgogne-Franche-Comté", "03", 47.3220, 5.0415},
    {"Grenoble", "38000", "Auvergne-Rhône-Alpes", "04", 45.1885, 5.7245},
    {"Angers", "49000", "Pays de la Loire", "02", 47.4784, -0.5632},
    {"Reims", "51100", "Grand Est", "03", 49.2583, 4.0317},
    {"Tours", "37000", "Centre-Val de Loire", "02", 47.3941, 0.6848},
    {"Annecy", "74000", "Auvergne-Rhône-Alpes", "04", 45.8992, 6.1294},
    {"Saint-Malo", "35400", "Bretagne", "02", 48.6493, -2.0257},
    {"Aix-en-Provence", "13100", "Provence-Alpes-Côte d'Azur", "04", 43.5297, 5.4474},
    {"Clermont-Ferrand", "63000", "Auvergne-Rhône-Alpes", "04", 45.7772, 3.0870},
}};

}  // namespace

std::span<const std::string_view> frenchFirstNames() { return kFirstNames; }
std::span<const std::string_view> frenchLastNames() { return kLastNames; }
std::span<const std::string_view> frenchTrades() { return kTrades; }
std::span<const std::string_view> frenchStreets() { return kStreets; }
std::span<const std::string_view> frenchJobTitles() { return kJobTitles; }
std::span<const Town> frenchTowns() { return kTowns; }

// Keeps letters, digits and hyphens and drops blanks and apostrophes: "Cabinet d'avocats" becomes
// "cabinetdavocats", "Saint-Malo" becomes "saint-malo". Empty text gives an empty result.
std::string plainAscii(std::string_view text) {
  // Only the accented letters of the lists above need folding.
  static constexpr std::array<std::pair<std::string_view, char>, 16> kFolds = {{
      {"é", 'e'},
      {"è", 'e'},
      {"ê", 'e'},
      {"ë", 'e'},
      {"É", 'e'},
      {"à", 'a'},
      {"â", 'a'},
      {"î", 'i'},
      {"ï", 'i'},
      {"ô", 'o'},
      {"ù", 'u'},
      {"û", 'u'},
      {"ç", 'c'},
      {"Î", 'i'},
      {"Ç", 'c'},
      {"ü", 'u'},
  }};
  std::string out;
  // The index moves inside the body, because an accented letter takes up more than one byte in
  // UTF-8. For "Émilie", the first pass matches the whole "É", adds 'e' and skips its bytes; the
  // others copy "milie" one byte at a time.
  for (std::size_t i = 0; i < text.size();) {
    bool folded = false;
    for (const auto& [from, to] : kFolds) {
      // substr shortens the piece at the end of the text, so the comparison cannot read past it.
      if (text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        folded = true;
        break;
      }
    }
    if (folded) continue;
    // The cast matters: std::isalnum and std::tolower are undefined for negative values, which
    // bytes of accented letters have where char is signed. In the "C" locale such bytes are not
    // alphanumeric, so a letter absent from the table disappears: "Muñoz" becomes "muoz".
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    if (std::isalnum(c))
      out += static_cast<char>(std::tolower(c));
    else if (c == '-')
      out += '-';
  }
  return out;
}

}  // namespace sandbox

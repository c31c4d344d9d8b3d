#include "sandbox/demo_data.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <vector>

#include "sandbox/device_factory.hpp"

namespace sandbox {

namespace {

using std::chrono::hours;

struct DemoAccount {
  std::string_view id;
  std::string_view name;
  std::string_view street;
  std::string_view city;
  std::string_view postalCode;
  std::string_view phone;
  std::optional<std::string_view> website;
  std::string_view type;
};

constexpr DemoAccount kAccounts[] = {
    {"001SANDBOX00000001", "Boulangerie Dupont & Fils", "12 rue de la Paix", "Paris", "75002",
     "+33 1 42 61 28 90", "https://www.boulangerie-dupont.fr", "Client"},
    {"001SANDBOX00000002", "Cabinet Lefèvre Avocats", "27 quai Saint-Antoine", "Lyon", "69002",
     "+33 4 78 37 51 20", "https://www.lefevre-avocats.fr", "Client"},
    {"001SANDBOX00000003", "Pharmacie Moreau", "8 cours de l'Intendance", "Bordeaux", "33000",
     "+33 5 56 44 12 07", std::nullopt, "Client"},
    {"001SANDBOX00000004", "Garage Girard Automobiles", "145 route de Vannes", "Nantes", "44800",
     "+33 2 40 76 33 18", "https://garage-girard.fr", "Client"},
    {"001SANDBOX00000005", "Étude notariale Roux & Associés", "3 cours Mirabeau", "Aix-en-Provence", "13100",
     "+33 4 42 27 65 40", std::nullopt, "Client"},
    {"001SANDBOX00000006", "Imprimerie Bonnet", "54 rue Nationale", "Lille", "59000", "+33 3 20 54 71 66",
     "https://imprimerie-bonnet.fr", "Prospect"},
    {"001SANDBOX00000007", "Transports Mercier", "ZA des Landes, 9 rue Denis Papin", "Rennes", "35000",
     "+33 2 99 31 48 52", "https://transports-mercier.fr", "Ancien client"},
};

struct DemoContact {
  std::string_view id;
  std::string_view accountId;
  std::string_view firstName;
  std::string_view lastName;
  std::optional<std::string_view> title;
  std::optional<std::string_view> email;
  std::optional<std::string_view> phone;
  std::optional<std::string_view> mobile;
};

constexpr DemoContact kContacts[] = {
    {"003SANDBOX00000001", "001SANDBOX00000001", "Camille", "Dupont", "Gérante",
     "camille.dupont@boulangerie-dupont.fr", "+33 1 42 61 28 90", "+33 6 12 45 78 90"},
    {"003SANDBOX00000002", "001SANDBOX00000001", "Lucas", "Dupont", "Comptable",
     "lucas.dupont@boulangerie-dupont.fr", "+33 1 42 61 28 91", std::nullopt},
    {"003SANDBOX00000003", "001SANDBOX00000001", "Chloé", "Martin", "Assistante de direction",
     "chloe.martin@boulangerie-dupont.fr", "+33 1 42 61 28 92", "+33 6 98 76 54 32"},
    {"003SANDBOX00000004", "001SANDBOX00000002", "Hélène", "Lefèvre", "Associée",
     "h.lefevre@lefevre-avocats.fr", "+33 4 78 37 51 20", "+33 6 21 43 65 87"},
    {"003SANDBOX00000005", "001SANDBOX00000002", "Antoine", "Roussel", "Responsable informatique",
     "a.roussel@lefevre-avocats.fr", "+33 4 78 37 51 29", std::nullopt},
    {"003SANDBOX00000006", "001SANDBOX00000003", "Sophie", "Moreau", "Pharmacien titulaire",
     "sophie.moreau@pharmacie-moreau.fr", "+33 5 56 44 12 07", "+33 7 61 22 84 10"},
    {"003SANDBOX00000007", "001SANDBOX00000003", "Théo", "Garnier", "Préparateur en pharmacie",
     "theo.garnier@pharmacie-moreau.fr", std::nullopt, std::nullopt},
    {"003SANDBOX00000008", "001SANDBOX00000004", "Nicolas", "Girard", "Gérant", "nicolas@garage-girard.fr",
     "+33 2 40 76 33 18", "+33 6 33 18 72 05"},
    {"003SANDBOX00000009", "001SANDBOX00000004", "Inès", "Faure", "Secrétaire", "contact@garage-girard.fr",
     "+33 2 40 76 33 10", std::nullopt},
    {"003SANDBOX00000010", "001SANDBOX00000005", "Benoît", "Roux", "Notaire", "benoit.roux@notaires.fr",
     "+33 4 42 27 65 40", std::nullopt},
    {"003SANDBOX00000011", "001SANDBOX00000005", "Claire", "Blanc", "Office manager",
     "claire.blanc@notaires.fr", "+33 4 42 27 65 41", "+33 6 45 90 12 33"},
    {"003SANDBOX00000012", "001SANDBOX00000005", "Mathis", "Henry", std::nullopt, "mathis.henry@notaires.fr",
     std::nullopt, std::nullopt},
    {"003SANDBOX00000013", "001SANDBOX00000006", "Julien", "Bonnet", "Gérant", "julien@imprimerie-bonnet.fr",
     "+33 3 20 54 71 66", std::nullopt},
};

// Deleted from Salesforce since an earlier sync linked Atera contact 105 to it.
constexpr DemoContact kDeletedContact = {"003SANDBOX00000014",
                                         "001SANDBOX00000007",
                                         "Gabriel",
                                         "Mercier",
                                         "Directeur administratif",
                                         "g.mercier@transports-mercier.fr",
                                         "+33 2 99 31 48 52",
                                         "+33 6 80 14 27 39"};

Json nullable(std::optional<std::string_view> text) { return text ? Json(*text) : Json(nullptr); }

Json account(const DemoAccount& a) {
  Json out;
  out["Id"] = a.id;
  out["Name"] = a.name;
  out["BillingStreet"] = a.street;
  out["BillingCity"] = a.city;
  out["BillingState"] = nullptr;
  out["BillingCountry"] = "France";
  out["BillingPostalCode"] = a.postalCode;
  out["Phone"] = a.phone;
  out["Website"] = nullable(a.website);
  out["Type"] = a.type;
  return out;
}

Json contact(const DemoContact& c) {
  Json out;
  out["Id"] = c.id;
  out["FirstName"] = c.firstName;
  out["LastName"] = c.lastName;
  out["Title"] = nullable(c.title);
  out["Email"] = nullable(c.email);
  out["Phone"] = nullable(c.phone);
  out["MobilePhone"] = nullable(c.mobile);
  out["AccountId"] = c.accountId;
  return out;
}

Json customer(std::int64_t id, std::string_view name, std::string_view businessNumber,
              std::string_view address, std::string_view city, std::string_view zip, std::string_view created,
              std::string_view notes, double latitude, double longitude) {
  Json out;
  out["CustomerID"] = id;
  out["CustomerName"] = name;
  out["CreatedOn"] = created;
  out["LastModified"] = created;
  out["BusinessNumber"] = businessNumber;
  out["Domain"] = nullptr;
  out["Address"] = address;
  out["City"] = city;
  out["State"] = nullptr;
  out["Country"] = "France";
  out["Phone"] = "";
  out["Fax"] = nullptr;
  out["Notes"] = notes;
  out["Logo"] = nullptr;
  out["Links"] = "";
  out["Longitude"] = longitude;
  out["Latitude"] = latitude;
  out["ZipCodeStr"] = zip;
  return *canonicalRecord(customerMembers(), out);
}

void addCustomers(DataSet& data) {
  // Cabinet Lefèvre's address in Atera is outdated: the first run brings it up to date.
  data.ateraCustomers = {
      customer(11, "Boulangerie Dupont & Fils", "001SANDBOX00000001", "12 rue de la Paix", "Paris", "75002",
               "2021-09-14T10:12:45.213Z", "Contrat de maintenance Premium, astreinte le samedi matin.",
               48.8686, 2.3316),
      customer(12, "Cabinet Lefèvre", "001SANDBOX00000002", "4 rue Grenette", "Lyon", "69002",
               "2022-02-03T16:40:02.5Z", "Données clients sensibles : sauvegarde chiffrée quotidienne.",
               45.7640, 4.8357),
      customer(13, "Pharmacie Moreau", "001SANDBOX00000003", "8 cours de l'Intendance", "Bordeaux", "33000",
               "2022-11-21T08:05:59Z", "", 44.8417, -0.5770),
      customer(14, "Transports Mercier", "001SANDBOX00000007", "ZA des Landes, 9 rue Denis Papin", "Rennes",
               "35000", "2020-06-30T13:22:10.08Z", "Contrat résilié au 31/12, matériel encore supervisé.",
               48.1173, -1.6778),
      customer(15, "Mairie de Saint-Malo - service informatique", "", "Place Chateaubriand", "Saint-Malo",
               "35400", "2023-04-11T09:00:00Z", "Client géré hors Salesforce.", 48.6493, -2.0257),
  };
}

Json ateraContact(std::int64_t id, std::int64_t customerId, std::string_view customerName,
                  const DemoContact& c, std::string_view created, bool contactPerson) {
  Json out;
  out["EndUserID"] = id;
  out["CustomerID"] = customerId;
  out["CustomerName"] = customerName;
  out["Firstname"] = c.firstName;
  out["Lastname"] = c.lastName;
  out["JobTitle"] = c.title.value_or("");
  out["Email"] = c.email.value_or("");
  out["Phone"] = c.phone.value_or("");
  out["MobilePhone"] = c.mobile.value_or("");
  out["IsContactPerson"] = contactPerson;
  out["InIgnoreMode"] = false;
  out["CreatedOn"] = created;
  out["LastModified"] = created;
  return *canonicalRecord(contactMembers(), out);
}

void addContacts(DataSet& data) {
  const DemoContact yannick = {"",
                               "",
                               "Yannick",
                               "Le Goff",
                               "Technicien",
                               "yannick.legoff@saint-malo.fr",
                               "+33 2 99 40 71 71",
                               std::nullopt};
  data.ateraContacts = {
      ateraContact(101, 11, "Boulangerie Dupont & Fils", kContacts[0], "2021-09-14T10:20:11Z", true),
      ateraContact(102, 11, "Boulangerie Dupont & Fils", kContacts[1], "2021-09-14T10:21:37Z", false),
      ateraContact(103, 12, "Cabinet Lefèvre", kContacts[3], "2022-02-03T16:45:50.25Z", true),
      ateraContact(104, 13, "Pharmacie Moreau", kContacts[5], "2022-11-21T08:10:00Z", true),
      ateraContact(105, 14, "Transports Mercier", kDeletedContact, "2020-06-30T13:30:00Z", true),
      ateraContact(106, 15, "Mairie de Saint-Malo - service informatique", yannick, "2023-04-11T09:05:00Z",
                   true),
  };
  data.ateraLinks = {
      {101, "003SANDBOX00000001", "9001"}, {102, "003SANDBOX00000002", "9002"},
      {103, "003SANDBOX00000004", "9003"}, {104, "003SANDBOX00000006", "9004"},
      {105, "003SANDBOX00000014", "9005"},
  };
}

struct DemoDevice {
  std::int64_t customerId;
  std::string_view customerName;
  std::string_view machine;
  std::string_view domain;
  std::string_view user;
  std::optional<int> ageHours;  // empty: never reported (the zero time)
  int offsetMinutes;
  int fractionDigits;
  bool server;
  bool mac;
};

constexpr DemoDevice kDevices[] = {
    {11, "Boulangerie Dupont & Fils", "SRV-DUPONT", "DUPONT", "administrateur", 2, 120, 3, true, false},
    {11, "Boulangerie Dupont & Fils", "PC-CAISSE-01", "DUPONT", "caisse", 5, 120, 3, false, false},
    {11, "Boulangerie Dupont & Fils", "PC-COMPTA", "DUPONT", "l.dupont", 30, 120, 3, false, false},
    {11, "Boulangerie Dupont & Fils", "PC-ATELIER-OLD", "DUPONT", "atelier", 24 * 45, 120, 3, false, false},
    {12, "Cabinet Lefèvre", "LEF-PORT-HL", "LEFEVRE", "h.lefevre", 1, 0, 7, false, false},
    {12, "Cabinet Lefèvre", "MBA-ROUSSEL", "", "antoine", 26, 0, 7, false, true},
    {12, "Cabinet Lefèvre", "LEF-PC-ACCUEIL", "LEFEVRE", "accueil", std::nullopt, 0, 0, false, false},
    {13, "Pharmacie Moreau", "PHARMA-COMPTOIR1", "WORKGROUP", "comptoir", 3, 60, 0, false, false},
    {13, "Pharmacie Moreau", "PHARMA-BUREAU", "WORKGROUP", "s.moreau", 50, 60, 0, false, false},
    {13, "Pharmacie Moreau", "PHARMA-ANCIEN-PC", "WORKGROUP", "comptoir", 24 * 120, 60, 0, false, false},
    {14, "Transports Mercier", "MERCIER-EXPLOIT", "MERCIER", "exploitation", 12, 0, 0, false, false},
    {14, "Transports Mercier", "MERCIER-QUAI", "MERCIER", "quai", 24 * 200, 0, 0, false, false},
    {15, "Mairie de Saint-Malo - service informatique", "MAIRIE-ACCUEIL", "MAIRIE", "accueil", 4, 120, 0,
     false, false},
    {15, "Mairie de Saint-Malo - service informatique", "MAIRIE-ETAT-CIVIL", "MAIRIE", "etat.civil", 8, 120,
     0, false, false},
};

void addDevices(DataSet& data, Clock::time_point now) {
  Seeded random(20240522);
  std::int64_t agentId = 5001;
  for (const DemoDevice& d : kDevices) {
    DeviceProfile profile;
    profile.agentId = agentId++;
    profile.customerId = d.customerId;
    profile.customerName = d.customerName;
    profile.machineName = d.machine;
    profile.windowsDomain = d.domain;
    profile.loginUser = d.user;
    if (d.ageHours) profile.modified = now - hours(*d.ageHours);
    profile.offsetMinutes = d.offsetMinutes;
    profile.fractionDigits = d.fractionDigits;
    profile.server = d.server;
    profile.mac = d.mac;
    addAgent(data, makeAgent(profile, random, now));
  }
}

// Devices of the Boulangerie that an earlier sync already copied to Salesforce, one of them
// gone from Atera since.
void addAssets(DataSet& data) {
  const auto agentJson = [&](std::size_t i) { return Json::parse(data.ateraAgents[i].json); };
  for (std::size_t i = 0; i < 2; ++i) {
    const Json agent = agentJson(i);
    Json asset;
    asset["Id"] = fmt::format("a0XSANDBOX{:08}", i + 1);
    asset["Device_Guid__c"] = agent["DeviceGuid"];
    asset["Name"] = agent["AgentName"];
    asset["Machine_Name__c"] = agent["MachineName"];
    asset["App_View_Url__c"] = agent["AppViewUrl"];
    asset["Current_Logged_Users__c"] = agent["CurrentLoggedUsers"];
    asset["Derniere_connexion_agent__c"] = "2024-01-15T08:30:00+01:00";
    asset["Memory__c"] = agent["Memory"];
    asset["OS__c"] = agent["OS"];
    asset["OS_Type__c"] = agent["OSType"];
    asset["Processor__c"] = agent["Processor"];
    asset["Vendor__c"] = agent["Vendor"];
    asset["Vendor_Brand_Model__c"] = agent["VendorBrandModel"];
    asset["Vendor_Serial_Number__c"] = agent["VendorSerialNumber"];
    asset["Account__c"] = "001SANDBOX00000001";
    data.salesforceAssets.push_back(std::move(asset));
  }
  // The Boulangerie's old accounting PC, removed from Atera since: its asset is left behind.
  Json gone = Json::parse(data.salesforceAssets.back().dump());
  gone["Id"] = "a0XSANDBOX00000003";
  gone["Device_Guid__c"] = "966985da-3b1e-4c2a-9f0d-52c8e1a7b604";
  gone["Name"] = "PC-COMPTA-2019";
  gone["Machine_Name__c"] = "PC-COMPTA-2019";
  gone["Current_Logged_Users__c"] = "l.dupont";
  data.salesforceAssets.push_back(std::move(gone));
}

}  // namespace

DataSet demoDataSet(Clock::time_point now) {
  DataSet data;
  for (const DemoAccount& a : kAccounts) data.salesforceAccounts.push_back(account(a));
  for (const DemoContact& c : kContacts) data.salesforceContacts.push_back(contact(c));
  addCustomers(data);
  addContacts(data);
  addDevices(data, now);
  addAssets(data);
  return data;
}

}  // namespace sandbox

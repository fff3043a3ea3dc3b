// The suite's constant texts: registry and configuration key names, default folders,
// database field names and archive type names. The driver uses the suite name, the two
// language files and the language value; the rest belong to the same shared set. File
// names appended to a folder use '/'.
#pragma once

#include <string_view>

namespace ferrant::talvor {

// Used by the driver.
inline constexpr std::string_view kSuiteName = "Talvor";
// The leading '/' joins the name to a folder that has no separator at its end.
inline constexpr std::string_view kEnglishLibrary = "/Lexmora.dll";
inline constexpr std::string_view kFrenchLibrary = "/Lexvira.dll";
inline constexpr std::string_view kLanguageValue = "Langue";

// Registry and configuration key names.
inline constexpr std::string_view kAdmin = "Admin";
// A stored entry is found by the text, not by the constant's name: a changed text no longer
// matches entries written under the old one, while the constant can be renamed freely.
inline constexpr std::string_view kArchives = "Archives";
// The text of kMaxBackupEssai is this one with "Max" in front, and kMaxBackupProjet relates to
// kBackupProjet in the same way.
inline constexpr std::string_view kBackupEssai = "BackupEssai";
inline constexpr std::string_view kBackupProjet = "BackupProjet";
inline constexpr std::string_view kBoldOnEqpt = "BoldOnEqpt";
inline constexpr std::string_view kCentralisation = "Centralisation";
inline constexpr std::string_view kCloseExtraction = "CloseExtraction";
inline constexpr std::string_view kDatabases = "Databases";
inline constexpr std::string_view kDirectories = "Directories";
inline constexpr std::string_view kEquipment = "Equipment";
inline constexpr std::string_view kFtpRoot = "FTP_Root";
// The text has a single d in "Adress"; another spelling would be another key.
inline constexpr std::string_view kAdressServeurFtp = "AdressServeurFtp";
inline constexpr std::string_view kJpegEmi = "JPEG_EMI";
inline constexpr std::string_view kLaunchAtStartup = "LaunchAtStartup";
inline constexpr std::string_view kLimit = "Limit";
inline constexpr std::string_view kLogin = "Login";
inline constexpr std::string_view kMaxBackupEssai = "MaxBackupEssai";
inline constexpr std::string_view kMaxBackupProjet = "MaxBackupProjet";
inline constexpr std::string_view kMode = "Mode";
inline constexpr std::string_view kModelEtiquette = "ModelEtiquette";
inline constexpr std::string_view kModelFicheVie = "ModelFicheVie";
inline constexpr std::string_view kModeles = "Modeles";
inline constexpr std::string_view kNoEquipmentInProjectPublication =
    "NoEquipmentInProjectPublication";
inline constexpr std::string_view kPassiveMode = "PassiveMode";
inline constexpr std::string_view kPassword = "Password";
inline constexpr std::string_view kPeriode = "Periode";
inline constexpr std::string_view kPort = "Port";
inline constexpr std::string_view kPubliModele = "PubliModele";
inline constexpr std::string_view kPubliNorme = "PubliNorme";
inline constexpr std::string_view kPubliProjet = "PubliProjet";
inline constexpr std::string_view kQrn = "QRN";
inline constexpr std::string_view kRapports = "Rapports";
inline constexpr std::string_view kRefSoftware = "RefSoftware";
// The doubled backslash is one character in the text, so this is kRefSoftware's text with one more
// key level below it.
inline constexpr std::string_view kRefSoftwareTalvor = "RefSoftware\\Talvor";
inline constexpr std::string_view kResults = "Results";
inline constexpr std::string_view kSauvegardes = "Sauvegardes";
inline constexpr std::string_view kSetup = "Setup";
// Not interchangeable with kSuiteName, whose text has no digit.
inline constexpr std::string_view kTalvor3 = "Talvor3";
inline constexpr std::string_view kTarget = "Target";
// The space is part of the key's text, though the constant's name cannot show it.
inline constexpr std::string_view kToleranceValidite = "Tolerance Validite";

// Default folders, and folder names appended to a base folder.
inline constexpr std::string_view kDefaultArchives = "c:\\talvor\\Archives";
inline constexpr std::string_view kDefaultModeles = "c:\\talvor\\Modeles";
inline constexpr std::string_view kDefaultRapports = "c:\\talvor\\Rapports";
inline constexpr std::string_view kDefaultResults = "c:\\talvor\\Results";
// Appended to c:\talvor\Results, for example, this gives c:\talvor\Results/Res_Targets; Windows
// file functions accept both separators in one path.
inline constexpr std::string_view kResTargets = "/Res_Targets";
inline constexpr std::string_view kResLimites = "/Res_Limites";
inline constexpr std::string_view kResMateriels = "/Res_Materiels";
inline constexpr std::string_view kResEquipmentSetups = "/Res_EquipmentSetups";

// Database table and field names.
inline constexpr std::string_view kField = "Field";
// Differs from kFiles in the last letter only, and both have the same type, so the compiler does
// not notice a mix-up.
inline constexpr std::string_view kFile = "File";
inline constexpr std::string_view kFiles = "Files";
inline constexpr std::string_view kGuidObject = "guidObject";
inline constexpr std::string_view kGuidParent = "guidParent";
inline constexpr std::string_view kGuidRoot = "guidRoot";
// The text starts with a b that the constant's name leaves out, as kNumOrdre leaves out an i; take
// the field's name from the text.
inline constexpr std::string_view kHorsService = "bHorsService";
inline constexpr std::string_view kIdObject = "idObject";
inline constexpr std::string_view kIdParent = "idParent";
inline constexpr std::string_view kIdTypeParent = "idTypeParent";
inline constexpr std::string_view kIdTypeObject = "idTypeObject";
inline constexpr std::string_view kIdMetatype = "idMetatype";
inline constexpr std::string_view kNumOrdre = "iNumOrdre";
inline constexpr std::string_view kLastDate = "LastDate";
inline constexpr std::string_view kName = "Name";
inline constexpr std::string_view kNomFichier = "NomFichier";
inline constexpr std::string_view kOwner = "Owner";
inline constexpr std::string_view kRecord = "Record";
// TABLE is a reserved word in SQL, so inside a statement this name needs the database's quoting.
inline constexpr std::string_view kTable = "Table";
inline constexpr std::string_view kType = "Type";
// The spaces belong to the name, so it too needs quoting inside an SQL statement.
inline constexpr std::string_view kTypeDeProjet = "Type de projet";
inline constexpr std::string_view kValue = "Value";
inline constexpr std::string_view kVersion = "Version";
inline constexpr std::string_view kVersionData = "VersionData";
inline constexpr std::string_view kDateExtraction = "DateExtraction";
inline constexpr std::string_view kDatePublication = "DatePublication";
inline constexpr std::string_view kEtatAvancement = "EtatAvancement";
inline constexpr std::string_view kEtatPublication = "EtatPublication";

// Archive type names, the version text and the date format.
inline constexpr std::string_view kArchiveQrnEmc = "Archive.QRN.EMC";
inline constexpr std::string_view kSuiviQrnEmc = "Suivi.QRN.EMC";
// A text, not a number: in a text comparison "3.0" differs from "3" and from "3.00".
inline constexpr std::string_view kVersionText = "3.0";
// In strftime's notation: day before month, 24-hour clock, no seconds. 5 March 2024, 14:07:30
// becomes 05/03/2024 14:07, so the seconds are lost and such texts do not sort by time.
// VariantToText writes dates in another form, with the year first.
inline constexpr std::string_view kDateFormat = "%d/%m/%Y %H:%M";

}  // namespace ferrant::talvor

/*
 * Holds the fixed table of launchd labels, grouped by the feature that stops when they are
 * disabled, and derives the id lists and label sets from it. A caller passes category ids to
 * `labelsFor`, which walks the table and returns the labels to disable, while `managedLabels`
 * gives the wider set of labels that may be touched. The audio category is kept apart: it counts
 * towards the managed labels but has no place in the id lists or in `labelsFor`. Tables and the
 * managed set are built on first use and then shared as constants.
 */
#include "settings/service_category.h"

#include "base/enum_names.h"

namespace kettle {

// Being a local static, the table is built on the first call, so `Config`'s default member values
// can use it even while another file's globals are still being initialized. The reference stays
// valid until the program exits.
const std::vector<ServiceCategory>& ServiceCategory::all() {
    // Each entry gives id, name, downside, labels and group in the order of the struct's fields;
    // the first three are all strings, so swapping them would still compile. Ids are what a
    // configuration stores: after a rename, `labelsFor` would silently ignore the old id in a
    // saved file. A new entry reaches `allIDs` and `managedLabels` by itself, and `defaultIDs` too
    // unless it is in the testing group. Taking a label out also takes it out of `managedLabels`,
    // unless the audio category lists it, so an override already made for it would no longer count
    // as Kettle's.
    static const std::vector<ServiceCategory> table{
        {"widgets",
         "Widgets & Wallpaper",
         "Widgets, wallpaper posters and Live Activities stop updating.",
         {"com.apple.PosterBoard", "com.apple.chronod", "com.apple.liveactivitiesd"},
         ServiceCategory::Group::core},
        {"siri",
         "Siri & Intelligence",
         "Siri, speech and on-device intelligence services are unavailable.",
         {"com.apple.assistant_service",
          "com.apple.siriactionsd",
          "com.apple.siriinferenced",
          "com.apple.siriknowledged",
          "com.apple.sirittsd",
          "com.apple.siri.context.service",
          "com.apple.corespeechd",
          "com.apple.voiced",
          "com.apple.speechmodeltrainingd",
          "com.apple.intelligenceplatformd",
          "com.apple.intelligencecontextd",
          "com.apple.intelligenceflowd",
          "com.apple.generativeexperiencesd",
          "com.apple.knowledgeconstructiond",
          "com.apple.modelcatalogd",
          "com.apple.modelmanagerd",
          "com.apple.mlhostd",
          "com.apple.suggestd",
          "com.apple.parsecd",
          "com.apple.proactiveeventtrackerd",
          "com.apple.siri.acousticsignature",
          "com.apple.voicebankingd",
          "com.apple.intelligencetasksd",
          "com.apple.naturallanguaged",
          "com.apple.textunderstandingd",
          "com.apple.mlruntimed",
          "com.apple.parsec-fbf",
          "com.apple.assistant_cdmd"},
         ServiceCategory::Group::core},
        {"search",
         "Spotlight",
         "Spotlight and Settings search return nothing; Files Recents fails to load.",
         {"com.apple.searchd", "com.apple.spotlightknowledged",
          "com.apple.spotlightknowledged.updater", "com.apple.corespotlightservice",
          "com.apple.searchtoold"},
         ServiceCategory::Group::core},
        {"photos",
         "Photo Analysis",
         "Background photo and media analysis stops. The photo picker still works.",
         {"com.apple.photoanalysisd", "com.apple.photosface", "com.apple.mediaanalysisd",
          "com.apple.mediaanalysisd.service", "com.apple.mediastream.mstreamd"},
         ServiceCategory::Group::core},
        {"apps",
         "News, Weather & Tips",
         "News, Weather and Tips background data stop.",
         {"com.apple.newsd", "com.apple.weatherd", "com.apple.tipsd", "com.apple.jetpackassetd"},
         ServiceCategory::Group::core},
        {"family",
         "Family & Screen Time",
         "Family Sharing, Screen Time and usage tracking stop.",
         {"com.apple.familycircled", "com.apple.FamilyControlsAgent",
          "com.apple.familynotification", "com.apple.askpermissiond", "com.apple.ScreenTimeAgent",
          "com.apple.UsageTrackingAgent", "com.apple.asktod", "com.apple.ScreenTimeSettingsAgent"},
         ServiceCategory::Group::core},
        {"health",
         "Health & Home",
         "HealthKit and HomeKit stop working.",
         {"com.apple.healthd", "com.apple.healthappd", "com.apple.healthcontentd",
          "com.apple.healtheventsd", "com.apple.healthrecordsd", "com.apple.homed",
          "com.apple.homeeventsd", "com.apple.fitcore", "com.apple.fitcore.session",
          "com.apple.fitnesscoachingd", "com.apple.fitnessintelligenced",
          "com.apple.activityawardsd", "com.apple.activitysharingd", "com.apple.finhealthd"},
         ServiceCategory::Group::core},
        {"telemetry",
         "Diagnostics & Telemetry",
         "Analytics, diagnostics, feedback, ad-privacy and DeviceCheck / App Attest services stop.",
         {"com.apple.ap.adprivacyd", "com.apple.ap.promotedcontentd",
          "com.apple.diagnosticextensionsd", "com.apple.feedbackd", "com.apple.rtcreportingd",
          "com.apple.geoanalyticsd", "com.apple.triald", "com.apple.followupd",
          "com.apple.securityuploadd", "com.apple.purplebuddy.budd", "com.apple.devicecheckd"},
         ServiceCategory::Group::core},
        {"icloud",
         "iCloud & Apple Account",
         "iCloud sync, Apple Account sign-in, iCloud Keychain and backup stop working.",
         {"com.apple.appleaccountd",
          "com.apple.appleaccounttransparencyd",
          "com.apple.appleidsetupd",
          "com.apple.akd",
          "com.apple.amsaccountsd",
          "com.apple.amsengagementd",
          "com.apple.amsondevicestoraged",
          "com.apple.cloudd",
          "com.apple.cloudphotod",
          "com.apple.ckdiscretionaryd",
          "com.apple.cloudsettingssyncagent",
          "com.apple.bird",
          "com.apple.syncdefaultsd",
          "com.apple.cdpd",
          "com.apple.sosd",
          "com.apple.SecureBackupDaemon",
          "com.apple.TrustedPeersHelper",
          "com.apple.protectedcloudstorage.protectedcloudkeysyncing",
          "com.apple.icloudmailagent",
          "com.apple.icloudsubscriptionoptimizerd",
          "com.apple.communicationtrustd"},
         ServiceCategory::Group::larger},
        {"pim",
         "Mail, Calendar & Contacts",
         "Contacts, Calendar and Reminders pickers and sync may fail.",
         {"com.apple.email.maild", "com.apple.exchangesyncd", "com.apple.dataaccess.dataaccessd",
          "com.apple.calaccessd", "com.apple.remindd", "com.apple.contactsd",
          "com.apple.contacts.postersyncd", "com.apple.peopled"},
         ServiceCategory::Group::larger},
        {"messaging",
         "Messaging & FaceTime",
         "iMessage, FaceTime, calls and identity services stop.",
         {"com.apple.identityservicesd", "com.apple.ids_simd",
          "com.apple.imautomatichistorydeletionagent", "com.apple.imcore.imtransferagent",
          "com.apple.imdpersistence.IMDPersistenceAgent", "com.apple.facetimemessagestored",
          "com.apple.telephonyutilities.callservicesd"},
         ServiceCategory::Group::larger},
        {"connectivity",
         "Continuity, CarPlay & Find My",
         "AirDrop, Continuity, CarPlay, Watch pairing and Find My stop. The share sheet still "
         "works.",
         {"com.apple.rapportd", "com.apple.companiond", "com.apple.carkitd", "com.apple.wcd",
          "com.apple.tvremoted", "com.apple.avatarsd", "com.apple.stickersd",
          "com.apple.sociallayerd", "com.apple.announced", "com.apple.navd",
          "com.apple.findmy.findmylocated"},
         ServiceCategory::Group::larger},
        {"mdm",
         "Device Management",
         "MDM, configuration profiles and declarative device management stop.",
         {"com.apple.remotemanagementd", "com.apple.RemoteManagementAgent",
          "com.apple.managedassetsd"},
         ServiceCategory::Group::larger},
        {"other",
         "Wallet, App Clips & Misc",
         "Wallet, App Clips, App Intents, VoiceOver voice downloads and other background services "
         "stop.",
         {"com.apple.financed", "com.apple.passd", "com.apple.merchantd", "com.apple.coreidvd",
          "com.apple.businessservicesd", "com.apple.deviceaccessd", "com.apple.replicatord",
          "com.apple.linkd", "com.apple.ind", "com.apple.storagedatad", "com.apple.StatusKitAgent",
          "com.apple.countryd", "com.apple.mobileassetd",
          "com.apple.managedconfiguration.passcodenagd", "com.apple.accessibility.axassetsd",
          "com.apple.ClipServices.clipserviced"},
         ServiceCategory::Group::larger},
        {"photolibrary",
         "Photo Library",
         "The Photos library, photo picker and media library stop working.",
         {"com.apple.medialibraryd", "com.apple.assetsd", "com.apple.assetsd.nebulad"},
         ServiceCategory::Group::larger},
        {"store",
         "App Store & Media",
         "App Store, iTunes, Music and video-subscription services stop. Push and StoreKit are "
         "separate.",
         {"com.apple.appstored", "com.apple.appstorecomponentsd", "com.apple.itunescloudd",
          "com.apple.itunesstored", "com.apple.videosubscriptionsd", "com.apple.assetsubscriptiond",
          "com.apple.musicd"},
         ServiceCategory::Group::larger},
        {"web",
         "Safari & Web Services",
         "Safari sync, history, Safe Browsing, web push and ad attribution stop. Universal links "
         "are separate.",
         {"com.apple.SafariBookmarksSyncAgent", "com.apple.Safari.History",
          "com.apple.Safari.passwordbreachd", "com.apple.Safari.SafeBrowsing.Service",
          "com.apple.safarifetcherd", "com.apple.WebBookmarks.webbookmarksd",
          "com.apple.webkit.adattributiond", "com.apple.webkit.webpushd", "com.apple.webprivacyd"},
         ServiceCategory::Group::larger},
        {"maps",
         "Maps & Games",
         "Maps background sync and snapshots, game saves and game controllers stop. Game Center "
         "stays on for UI tests.",
         {"com.apple.Maps.mapssyncd", "com.apple.Maps.mapspushd", "com.apple.Maps.geocorrectiond",
          "com.apple.maps.destinationd", "com.apple.MapKit.SnapshotService", "com.apple.gamesaved",
          "com.apple.GameController.gamecontrollerd"},
         ServiceCategory::Group::larger},
        {"push",
         "Push Notifications",
         "Push notifications stop arriving.",
         {"com.apple.apsd"},
         ServiceCategory::Group::testing},
        {"storekit",
         "StoreKit",
         "StoreKit testing and in-app purchases stop working.",
         {"com.apple.storekitd"},
         ServiceCategory::Group::testing},
        {"links",
         "Universal Links",
         "Universal links and associated domains stop resolving.",
         {"com.apple.swcd"},
         ServiceCategory::Group::testing},
    };
    return table;
}

// Kept out of `all()` so that its id is not offered or stored as a category choice: passing
// "audio" to `labelsFor` selects nothing.
const ServiceCategory& ServiceCategory::audio() {
    // `com.apple.corespeechd` is also listed under "siri", so the two can ask for the same label
    // independently. Code that joins these labels with those of the table has to remove the
    // duplicate, as the set in `managedLabels` does.
    static const ServiceCategory category{
        "audio",
        "System Sounds & Listening",
        "System sounds and keyboard clicks are silent; the always-on speech listener stops.",
        {"com.apple.audio.systemsoundserver-simd", "com.apple.corespeechd"},
        Group::core};
    return category;
}

// Core and larger categories are both included, which makes 18 of the 21 ids; push, storekit and
// links are left out because tests commonly depend on them. The result is a fresh vector the
// caller may change.
std::vector<std::string> ServiceCategory::defaultIDs() {
    std::vector<std::string> ids;
    for (const auto& category : all()) {
        // Testing for the one excluded group means a category in a newly added group would be on
        // by default.
        if (category.group != Group::testing) ids.push_back(category.id);
    }
    return ids;
}

// `Config` starts `seenCategories` with this list and `slimCategories` with `defaultIDs`, so a
// fresh configuration counts the three testing ids as seen without having chosen them.
std::vector<std::string> ServiceCategory::allIDs() {
    std::vector<std::string> ids;
    for (const auto& category : all()) ids.push_back(category.id);
    return ids;
}

// Written out by hand instead of derived from the table, because it describes old files and must
// stay the same when categories are added. It holds the first 14 ids of the table; the seven
// absent ones, photolibrary, store, web, maps, push, storekit and links, therefore count as not
// yet seen for such a configuration. Adding a new id here would make it look already seen.
std::vector<std::string> ServiceCategory::legacyIDs() {
    return {"widgets",   "siri",   "search", "photos",    "apps",         "family", "health",
            "telemetry", "icloud", "pim",    "messaging", "connectivity", "mdm",    "other"};
}

// Covers the testing group and the audio labels as well, whatever the configuration chooses, so
// that a label disabled under earlier settings is still recognized once its category is switched
// off.
const std::set<std::string>& ServiceCategory::managedLabels() {
    // The lambda lets the set be filled once and stay const afterwards; later calls only return
    // the reference.
    static const std::set<std::string> labels = [] {
        std::set<std::string> result;
        for (const auto& category : all())
            result.insert(category.labels.begin(), category.labels.end());
        // The table loop does not reach the audio category, so it is added here. Its `corespeechd`
        // is already present from "siri", and the set keeps one copy.
        result.insert(audio().labels.begin(), audio().labels.end());
        return result;
    }();
    return labels;
}

// Goes through the table and not through `ids`, so unknown ids drop out without an error and
// repeated ones have no effect. For ids {"push", "links", "push", "nope"} and keep
// {"com.apple.swcd"}, the push entry adds com.apple.apsd, the links entry loses its only label,
// and the result is {"com.apple.apsd"}. Empty `ids` give an empty result, not the defaults.
std::vector<std::string> ServiceCategory::labelsFor(const std::vector<std::string>& ids,
                                                    const std::set<std::string>& keep) {
    const std::set<std::string> chosen(ids.begin(), ids.end());
    std::set<std::string> labels;
    for (const auto& category : all()) {
        if (!chosen.contains(category.id)) continue;
        for (const auto& label : category.labels) {
            // `keep` is compared with whole labels, case included: keeping
            // "com.apple.mediaanalysisd" does not keep "com.apple.mediaanalysisd.service".
            if (!keep.contains(label)) labels.insert(label);
        }
    }
    // Copying out of the set makes the list distinct and independent of the order in `ids`, so
    // equal choices compare equal. Capitals sort before small letters:
    // com.apple.FamilyControlsAgent comes ahead of com.apple.akd.
    return {labels.begin(), labels.end()};
}

namespace {

// One table serves both conversions below. Its size is part of the type, so a new group needs the
// 3 raised along with its entry.
constexpr EnumNames<ServiceCategory::Group, 3> groupNames{{
    {ServiceCategory::Group::core, "core"},
    {ServiceCategory::Group::larger, "larger"},
    {ServiceCategory::Group::testing, "testing"},
}};

}  // namespace

std::string_view toString(ServiceCategory::Group group) {
    return nameOf(groupNames, group);
}

std::optional<ServiceCategory::Group> serviceCategoryGroupFrom(std::string_view text) {
    return valueNamed(groupNames, text);
}

}  // namespace kettle

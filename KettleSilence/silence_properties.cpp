// The property table of the plug-in object, the device and its output stream. Nothing in it
// changes after load except whether IO is running, so no change is ever announced.
#include <cstring>

#include "silence_device.h"

namespace kettle_silence {

namespace {

/// How a property's value is made. A `number` is the value itself, an object id, or a text id.
enum class Kind {
    // Handed over as one UInt32, taken straight from the row.
    Number,
    ObjectList,     ///< one object id
    EmptyList,      ///< no object ids (size 0)
    Text,           ///< a CFString, handed over retained
    SampleRate,     ///< one Float64
    SampleRates,    ///< one AudioValueRange
    ChannelPair,    ///< the left and right channel numbers
    Format,         ///< the stream's AudioStreamBasicDescription
    RangedFormats,  ///< one AudioStreamRangedDescription
    UIDToDevice,    ///< the device whose UID is the qualifier
    IsRunning,      ///< 1 while IO runs
    Streams,        ///< the output stream, except on the input scope
};

// An unscoped enum, so that its names convert to the UInt32 of Property::number without a cast in
// the table rows.
enum Texts : UInt32 {
    kTextManufacturer,
    // Has no case of its own in text() and takes the default branch there.
    kTextResourceBundle,
    kTextDeviceName,
    kTextDeviceUID,
    kTextModelUID
};

// One row of the table: object and selector are the key, kind picks the size and the way the value
// is made, and number feeds the kinds that need it. For kinds such as Format or SampleRate the
// number is not read, and the rows hold 0.
struct Property {
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    Kind kind;
    UInt32 number;
};

// A new property of an existing kind needs only a row here; a new kind also needs a case in both
// sizeOf and valueOf. Keep each object and selector pair unique, since find stops at the first
// match. For example, the device's nominal sample rate finds the SampleRate row, which answers
// with 8 bytes holding 48000.0.
constexpr Property kProperties[] = {
    {kPlugInObject, kAudioObjectPropertyBaseClass, Kind::Number, kAudioObjectClassID},
    {kPlugInObject, kAudioObjectPropertyClass, Kind::Number, kAudioPlugInClassID},
    {kPlugInObject, kAudioObjectPropertyOwnedObjects, Kind::ObjectList, kDeviceObject},
    {kPlugInObject, kAudioPlugInPropertyDeviceList, Kind::ObjectList, kDeviceObject},
    {kPlugInObject, kAudioObjectPropertyManufacturer, Kind::Text, kTextManufacturer},
    {kPlugInObject, kAudioPlugInPropertyResourceBundle, Kind::Text, kTextResourceBundle},
    {kPlugInObject, kAudioPlugInPropertyTranslateUIDToDevice, Kind::UIDToDevice, 0},
    {kPlugInObject, kAudioObjectPropertyOwner, Kind::Number, kAudioObjectUnknown},

    {kDeviceObject, kAudioObjectPropertyBaseClass, Kind::Number, kAudioObjectClassID},
    {kDeviceObject, kAudioObjectPropertyClass, Kind::Number, kAudioDeviceClassID},
    {kDeviceObject, kAudioObjectPropertyOwnedObjects, Kind::ObjectList, kStreamObject},
    {kDeviceObject, kAudioDevicePropertyStreams, Kind::Streams, kStreamObject},
    {kDeviceObject, kAudioDevicePropertyRelatedDevices, Kind::ObjectList, kDeviceObject},
    {kDeviceObject, kAudioObjectPropertyName, Kind::Text, kTextDeviceName},
    {kDeviceObject, kAudioObjectPropertyManufacturer, Kind::Text, kTextManufacturer},
    {kDeviceObject, kAudioDevicePropertyDeviceUID, Kind::Text, kTextDeviceUID},
    {kDeviceObject, kAudioDevicePropertyModelUID, Kind::Text, kTextModelUID},
    {kDeviceObject, kAudioDevicePropertyTransportType, Kind::Number,
     kAudioDeviceTransportTypeVirtual},
    {kDeviceObject, kAudioDevicePropertyClockDomain, Kind::Number, 0},
    {kDeviceObject, kAudioDevicePropertyDeviceIsAlive, Kind::Number, 1},
    {kDeviceObject, kAudioDevicePropertyDeviceIsRunning, Kind::IsRunning, 0},
    {kDeviceObject, kAudioDevicePropertyDeviceCanBeDefaultDevice, Kind::Number, 0},
    {kDeviceObject, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, Kind::Number, 0},
    {kDeviceObject, kAudioDevicePropertyIsHidden, Kind::Number, 0},
    {kDeviceObject, kAudioDevicePropertyLatency, Kind::Number, 0},
    {kDeviceObject, kAudioDevicePropertySafetyOffset, Kind::Number, 0},
    {kDeviceObject, kAudioDevicePropertyZeroTimeStampPeriod, Kind::Number, kZeroTimeStampPeriod},
    {kDeviceObject, kAudioDevicePropertyNominalSampleRate, Kind::SampleRate, 0},
    {kDeviceObject, kAudioDevicePropertyAvailableNominalSampleRates, Kind::SampleRates, 0},
    {kDeviceObject, kAudioDevicePropertyPreferredChannelsForStereo, Kind::ChannelPair, 0},
    {kDeviceObject, kAudioObjectPropertyControlList, Kind::EmptyList, 0},
    {kDeviceObject, kAudioObjectPropertyOwner, Kind::Number, kPlugInObject},

    {kStreamObject, kAudioObjectPropertyBaseClass, Kind::Number, kAudioObjectClassID},
    {kStreamObject, kAudioObjectPropertyClass, Kind::Number, kAudioStreamClassID},
    {kStreamObject, kAudioObjectPropertyOwnedObjects, Kind::EmptyList, 0},
    {kStreamObject, kAudioStreamPropertyIsActive, Kind::Number, 1},
    {kStreamObject, kAudioStreamPropertyDirection, Kind::Number, 0},
    {kStreamObject, kAudioStreamPropertyTerminalType, Kind::Number,
     kAudioStreamTerminalTypeSpeaker},
    {kStreamObject, kAudioStreamPropertyStartingChannel, Kind::Number, 1},
    {kStreamObject, kAudioStreamPropertyLatency, Kind::Number, 0},
    {kStreamObject, kAudioStreamPropertyVirtualFormat, Kind::Format, 0},
    {kStreamObject, kAudioStreamPropertyPhysicalFormat, Kind::Format, 0},
    {kStreamObject, kAudioStreamPropertyAvailableVirtualFormats, Kind::RangedFormats, 0},
    {kStreamObject, kAudioStreamPropertyAvailablePhysicalFormats, Kind::RangedFormats, 0},
    {kStreamObject, kAudioObjectPropertyOwner, Kind::Number, kDeviceObject},
};

// The sizes the table's values take, on either system's declarations.
static_assert(sizeof(AudioStreamBasicDescription) == 40);
// The 40 bytes of the format followed by the 16 of its sample rate range.
static_assert(sizeof(AudioStreamRangedDescription) == 56);
static_assert(sizeof(AudioValueRange) == 16);
// Holds on 64-bit targets only, where a reference is an 8-byte pointer.
static_assert(sizeof(CFStringRef) == 8);

/// Interleaved stereo 32-bit float at 48 kHz: the only format there is.
constexpr AudioStreamBasicDescription kFormat{kSampleRate,
                                              kAudioFormatLinearPCM,
                                              kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                              8,
                                              1,
                                              8,
                                              2,
                                              32,
                                              0};

// Returns null both for an unknown property and for a null address. Callers rely on this: once
// they hold a row, they may dereference the address without testing it.
const Property* find(AudioObjectID object, const AudioObjectPropertyAddress* address) {
    if (address == nullptr) return nullptr;
    for (const auto& property : kProperties) {
        // The scope and element are not compared, so a property answers alike on all of them;
        // sizeOf makes the one exception, for the stream list.
        if (property.object == object && property.selector == address->mSelector) return &property;
    }
    return nullptr;
}

// The strings are constants that the caller of this function does not own. getPropertyData takes a
// reference before passing one out.
CFStringRef text(UInt32 id) {
    switch (id) {
        case kTextManufacturer:
            return CFSTR("Oakmoss");
        case kTextDeviceName:
            return CFSTR("Kettle Silence");
        // Also what deviceForUID compares against, so the UID published and the UID looked up
        // cannot drift apart.
        case kTextDeviceUID:
            return CFSTR("KettleSilence_UID");
        case kTextModelUID:
            return CFSTR("KettleSilence_Model");
        default:
            return CFSTR("");
    }
}

// Must agree with valueOf: the size given here is how many bytes of that value getPropertyData
// copies, so a size larger than the member filled there would hand out bytes that do not belong to
// it.
UInt32 sizeOf(const Property& property, const AudioObjectPropertyAddress& address) {
    switch (property.kind) {
        case Kind::Number:
        case Kind::ObjectList:
        case Kind::UIDToDevice:
        case Kind::IsRunning:
            return sizeof(UInt32);
        case Kind::Streams:
            // An input-scope request gets an empty list of 0 bytes; any other scope, global
            // included, gets the one 4-byte stream id.
            return address.mScope == kAudioObjectPropertyScopeInput ? 0 : sizeof(AudioObjectID);
        case Kind::EmptyList:
            return 0;
        case Kind::Text:
            return sizeof(CFStringRef);
        case Kind::SampleRate:
            return sizeof(Float64);
        case Kind::SampleRates:
            return sizeof(AudioValueRange);
        case Kind::ChannelPair:
            return 2 * sizeof(UInt32);
        case Kind::Format:
            return sizeof(AudioStreamBasicDescription);
        case Kind::RangedFormats:
            return sizeof(AudioStreamRangedDescription);
    }
    // Every kind has a case above, so this is reached only by a value outside the enum.
    return 0;
}

/// 'uidd': the device when the qualifier is a string equal to the device's UID, exactly.
UInt32 deviceForUID(UInt32 qualifierSize, const void* qualifier) {
    // The qualifier has to be exactly one string reference. A malformed one is answered with the
    // unknown object, not an error, so the request itself still succeeds.
    if (qualifierSize != sizeof(CFStringRef) || qualifier == nullptr) return kAudioObjectUnknown;
    CFStringRef uid = nullptr;
    // Copied rather than read through a cast pointer, as the qualifier is untyped bytes with no
    // promised alignment.
    std::memcpy(&uid, qualifier, sizeof uid);
    // The null test must precede CFGetTypeID, which needs a real object.
    if (uid == nullptr || CFGetTypeID(uid) != CFStringGetTypeID()) return kAudioObjectUnknown;
    return CFEqual(uid, text(kTextDeviceUID)) ? kDeviceObject : kAudioObjectUnknown;
}

// Every member starts at offset 0, so getPropertyData can copy the leading bytes without knowing
// which one was filled. All are plain data, so the union needs no destructor.
union Value {
    UInt32 words[2];
    Float64 rate;
    AudioValueRange rates;
    AudioStreamBasicDescription format;
    AudioStreamRangedDescription rangedFormat;
    CFStringRef string;
};

// Fills the one member that belongs to the row's kind. The qualifier matters to UIDToDevice alone.
Value valueOf(const Property& property, UInt32 qualifierSize, const void* qualifier) {
    Value value{};
    switch (property.kind) {
        case Kind::Number:
        case Kind::ObjectList:
        // The stream id is set even for the input scope; the size of 0 from sizeOf keeps it from
        // being copied.
        case Kind::Streams:
            value.words[0] = property.number;
            break;
        case Kind::UIDToDevice:
            value.words[0] = deviceForUID(qualifierSize, qualifier);
            break;
        case Kind::IsRunning:
            // isRunning takes the clock's lock, so this request can wait briefly for a start, a
            // stop or a time stamp on another thread.
            value.words[0] = isRunning() ? 1 : 0;
            break;
        // Channel numbers count from 1, in step with the stream's starting channel of 1 and the
        // two channels of kFormat.
        case Kind::ChannelPair:
            value.words[0] = 1;
            value.words[1] = 2;
            break;
        case Kind::SampleRate:
            value.rate = kSampleRate;
            break;
        case Kind::SampleRates:
            // Minimum and maximum are equal, which makes the range a single rate.
            value.rates = {kSampleRate, kSampleRate};
            break;
        case Kind::Format:
            value.format = kFormat;
            break;
        case Kind::RangedFormats:
            value.rangedFormat = {kFormat, {kSampleRate, kSampleRate}};
            break;
        case Kind::Text:
            value.string = text(property.number);
            break;
        case Kind::EmptyList:
            break;
    }
    return value;
}

}  // namespace

Boolean hasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
    return find(object, address) != nullptr;
}

// An unknown property is reported ahead of a null out pointer, the same order as in the size and
// data calls.
OSStatus isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                            Boolean* outIsSettable) {
    if (find(object, address) == nullptr) return kAudioHardwareUnknownPropertyError;
    if (outIsSettable == nullptr) return kAudioHardwareIllegalOperationError;
    *outIsSettable = false;
    return kAudioHardwareNoError;
}

// The qualifier is ignored because no size depends on it: a UID lookup is 4 bytes whether or not
// the device is found.
OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                             UInt32, const void*, UInt32* outDataSize) {
    const Property* property = find(object, address);
    if (property == nullptr) return kAudioHardwareUnknownPropertyError;
    if (outDataSize == nullptr) return kAudioHardwareIllegalOperationError;
    *outDataSize = sizeOf(*property, *address);
    return kAudioHardwareNoError;
}

// Finds the row, checks the caller's buffer against its size, and only then builds the value and
// copies it. Nothing is written to the caller's memory on a failing path.
OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                         UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                         UInt32* outDataSize, void* outData) {
    const Property* property = find(object, address);
    if (property == nullptr) return kAudioHardwareUnknownPropertyError;
    const UInt32 size = sizeOf(*property, *address);
    // A larger buffer is fine, and only the property's own size is written. A 16-byte buffer for
    // the stream's format is refused, since that takes 40.
    if (dataSize < size) return kAudioHardwareBadPropertySizeError;
    // A null data pointer is accepted when there is nothing to copy, as with the device's empty
    // control list.
    if (outDataSize == nullptr || (size > 0 && outData == nullptr)) {
        return kAudioHardwareIllegalOperationError;
    }
    // Built after the checks so that the retain below happens only when the string really reaches
    // the caller; an early return after it would leak a reference.
    Value value = valueOf(*property, qualifierSize, qualifier);
    // The caller owns the strings it gets and releases them.
    if (property->kind == Kind::Text) CFRetain(value.string);
    if (size > 0) std::memcpy(outData, &value, size);
    *outDataSize = size;
    return kAudioHardwareNoError;
}

// Tells an unknown property apart from a known one that cannot be written. This matches
// isPropertySettable, which answers false for every row.
OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address) {
    if (find(object, address) == nullptr) return kAudioHardwareUnknownPropertyError;
    return kAudioHardwareUnsupportedOperationError;
}

}  // namespace kettle_silence

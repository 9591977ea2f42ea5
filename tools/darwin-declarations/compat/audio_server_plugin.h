/*
 * Declares the binary contract between an audio plug-in and the host that loads it. Each side
 * calls the other through a table of function pointers: the host reaches the driver through
 * AudioServerPlugInDriverRef, and Initialize hands the driver the host's table for calls back.
 * Most state is read and set as properties, named by an object ID and an address whose selector is
 * a four-character code. Audio runs through the IO calls, with the cycle's times in
 * AudioServerPlugInIOCycleInfo. Field and slot order are part of the contract, and the assertions
 * after the structs guard their sizes.
 */
#pragma once
// The published CoreAudio audio server plug-in interface (types, constants and the driver and
// host function tables), declared for systems without CoreAudio so that the plug-in builds
// from the same source and a stand-in host can load it. Written from Apple's public
// documentation; sizes and offsets are those of 64-bit macOS and are checked below.
#include <sys/types.h>

#include <cstddef>

#include "compat/core_foundation.h"

/// A four-character code as CoreAudio packs it: the first character in the highest byte.
constexpr UInt32 KettleFourCC(const char (&code)[5]) {
    // "glob" gives 0x676C6F62. The array type takes four characters and the terminator, so a
    // literal of another length does not compile. Going through unsigned char keeps a character
    // above 0x7F from being sign-extended over the higher bytes.
    return (static_cast<UInt32>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<UInt32>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<UInt32>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<UInt32>(static_cast<unsigned char>(code[3]));
}

// COM conventions of the CoreFoundation plug-in model.
typedef SInt32 HRESULT;
// Kept at 32 bits, although unsigned long has 64 on 64-bit macOS and Linux.
typedef UInt32 ULONG;
typedef void* LPVOID;
// The interface id goes by value, as its 16 bytes, not by reference as in COM on Windows. A driver
// that declared a pointer here would read its arguments wrongly.
typedef CFUUIDBytes REFIID;
inline constexpr HRESULT S_OK = 0;
// The failure codes have the top bit set, so they are negative as a signed HRESULT. They are the
// values of CoreFoundation's plug-in model and differ from those on Windows.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005u);

// Plain aliases of one integer type, so the compiler does not notice an object ID passed where a
// selector or a scope belongs.
typedef UInt32 AudioObjectID;
typedef UInt32 AudioClassID;
typedef UInt32 AudioObjectPropertySelector;
typedef UInt32 AudioObjectPropertyScope;
typedef UInt32 AudioObjectPropertyElement;
typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

// Names one property of an object: which property, for which side of the object, and for which
// channel or the whole.
struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
};
static_assert(sizeof(AudioObjectPropertyAddress) == 12);

// The sizes depend on each other and must agree. For interleaved stereo in 32-bit float, a frame
// has 2 * 32 / 8 = 8 bytes; linear PCM has one frame to a packet, so mBytesPerPacket is 8 too.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// A single value, such as one supported sample rate, is a range with equal ends.
struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
};
static_assert(sizeof(AudioValueRange) == 16);

struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
};
static_assert(sizeof(AudioStreamRangedDescription) == 56);

// The size is in bytes, not frames: 512 frames of stereo 32-bit float are 512 * 8 = 4096.
struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};
static_assert(sizeof(AudioBuffer) == 16);

// A header with a variable number of buffers behind it; the array of one only marks where they
// begin. The size for n buffers is offsetof(AudioBufferList, mBuffers) + n * sizeof(AudioBuffer):
// two need 8 + 32 = 40 bytes, where sizeof gives 24.
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};
// The pointer in AudioBuffer aligns the array to 8, which leaves four bytes of padding after the
// count.
static_assert(sizeof(AudioBufferList) == 24 && offsetof(AudioBufferList, mBuffers) == 8);

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};
static_assert(sizeof(SMPTETime) == 24);

// One moment on several clocks. mFlags tells which of the fields are valid, so a reader checks it
// before using one.
struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};
static_assert(sizeof(AudioTimeStamp) == 64);

// The one-byte Boolean ends at offset 9, and padding brings the pointer to 16.
struct AudioServerPlugInClientInfo {
    UInt32 mClientID;
    pid_t mProcessID;
    Boolean mIsNativeEndian;
    CFStringRef mBundleID;
};
static_assert(sizeof(AudioServerPlugInClientInfo) == 24 &&
              offsetof(AudioServerPlugInClientInfo, mBundleID) == 16);

// Four bytes of padding follow the frame size, since the time stamps are aligned to 8. From 16 on,
// three stamps of 64 bytes start at 16, 80 and 144, and the two tick rates fill 208 to 224.
struct AudioServerPlugInIOCycleInfo {
    UInt64 mIOCycleCounter;
    UInt32 mNominalIOBufferFrameSize;
    AudioTimeStamp mCurrentTime;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
    Float64 mMainHostTicksPerFrame;
    Float64 mDeviceHostTicksPerFrame;
};
static_assert(sizeof(AudioServerPlugInIOCycleInfo) == 224 &&
              offsetof(AudioServerPlugInIOCycleInfo, mCurrentTime) == 16 &&
              offsetof(AudioServerPlugInIOCycleInfo, mInputTime) == 80 &&
              offsetof(AudioServerPlugInIOCycleInfo, mOutputTime) == 144 &&
              offsetof(AudioServerPlugInIOCycleInfo, mMainHostTicksPerFrame) == 208);

// Declared ahead because the functions in the table take a reference to the table itself.
struct AudioServerPlugInHostInterface;
typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;

// What the driver can ask of the host. It passes the reference it got from Initialize as the first
// argument of each call.
struct AudioServerPlugInHostInterface {
    // Tells the host that the values at these addresses changed; count is the number of entries in
    // addresses.
    OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID object, UInt32 count,
                                  const AudioObjectPropertyAddress* addresses);
    // By CoreFoundation's Copy rule the caller owns the value it gets and releases it.
    OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, CFStringRef key,
                                CFPropertyListRef* outData);
    OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, CFStringRef key,
                               CFPropertyListRef data);
    OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, CFStringRef key);
    // A request, not the change itself: the host answers with PerformDeviceConfigurationChange, or
    // AbortDeviceConfigurationChange, and passes the same action and changeInfo back. The driver
    // therefore leaves the device's structure alone until then, and changeInfo has to stay valid
    // that long.
    OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host,
                                                 AudioObjectID device, UInt64 action,
                                                 void* changeInfo);
};
static_assert(sizeof(AudioServerPlugInHostInterface) == 40);

struct AudioServerPlugInDriverInterface;
// Two levels, as in COM: the reference points to a place that holds the table's address. A call
// reads (*driver)->StartIO(driver, device, clientID).
typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

/// The driver's function table, in the published slot order; the first slot is reserved.
struct AudioServerPlugInDriverInterface {
    // Must stay although nothing calls through it: without it, the functions below would move up
    // by one slot.
    void* _reserved;
    // The COM part of the table. A successful QueryInterface adds a reference for the caller, who
    // gives it back with Release.
    HRESULT (*QueryInterface)(void* driver, REFIID uuid, LPVOID* outInterface);
    ULONG (*AddRef)(void* driver);
    ULONG (*Release)(void* driver);
    OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                             const AudioServerPlugInClientInfo* client, AudioObjectID* outDevice);
    OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID device);
    OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                const AudioServerPlugInClientInfo* client);
    OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                   const AudioServerPlugInClientInfo* client);
    OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver,
                                                 AudioObjectID device, UInt64 action,
                                                 void* changeInfo);
    OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver,
                                               AudioObjectID device, UInt64 action,
                                               void* changeInfo);
    // Answers whether the object has the property at all; the calls below report an unknown one
    // with an error code instead.
    Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID object, pid_t clientPID,
                           const AudioObjectPropertyAddress* address);
    OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID object,
                                   pid_t clientPID, const AudioObjectPropertyAddress* address,
                                   Boolean* outIsSettable);
    // Asked first for values of variable length, such as lists, so that the caller can size its
    // buffer for GetPropertyData.
    OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID object,
                                    pid_t clientPID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierSize, const void* qualifier,
                                    UInt32* outDataSize);
    // dataSize is the room in outData, and outDataSize receives the bytes really written.
    OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object,
                                pid_t clientPID, const AudioObjectPropertyAddress* address,
                                UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                                UInt32* outDataSize, void* outData);
    OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID object,
                                pid_t clientPID, const AudioObjectPropertyAddress* address,
                                UInt32 qualifierSize, const void* qualifier, UInt32 dataSize,
                                const void* data);
    // Comes once for each client that starts, so a device with two clients has to keep running
    // after the first StopIO and may stop only after the second.
    OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID);
    OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID);
    // Ties the device's clock to the host's by giving the latest zero point. Sample times advance
    // in whole steps of kAudioDevicePropertyZeroTimeStampPeriod: with a period of 480 they are 0,
    // 480, 960. A changed seed tells the host that the earlier time line no longer holds.
    OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                 UInt32 clientID, Float64* outSampleTime, UInt64* outHostTime,
                                 UInt64* outSeed);
    // Settles which operations the driver takes part in. In place means that it works in the main
    // buffer alone, without the secondary one.
    OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                  UInt32 clientID, UInt32 operation, Boolean* outWillDo,
                                  Boolean* outWillDoInPlace);
    OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                                 UInt32 clientID, UInt32 operation, UInt32 frameCount,
                                 const AudioServerPlugInIOCycleInfo* cycle);
    // Comes between BeginIOOperation and EndIOOperation for the same operation. It runs under the
    // deadline of the IO cycle, so it must not block.
    OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                              AudioObjectID stream, UInt32 clientID, UInt32 operation,
                              UInt32 frameCount, const AudioServerPlugInIOCycleInfo* cycle,
                              void* mainBuffer, void* secondaryBuffer);
    OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID device,
                               UInt32 clientID, UInt32 operation, UInt32 frameCount,
                               const AudioServerPlugInIOCycleInfo* cycle);
};
// 23 slots of 8 bytes make 184. This finds a missing or an extra slot, but two swapped ones keep
// the size and pass.
static_assert(sizeof(AudioServerPlugInDriverInterface) == 23 * sizeof(void*) &&
              sizeof(AudioServerPlugInDriverInterface) == 184);

/// The plug-in type, the driver interface and IUnknown.
#define kAudioServerPlugInTypeUUID                                                                \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, \
                                   0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB)
// A macro because the value comes from a function call. The UUID it returns is a constant one,
// which the caller does not release.
#define kAudioServerPlugInDriverInterfaceUUID                                                     \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, \
                                   0x00, 0x8F, 0x96, 0xE7, 0xD2, 0x3B, 0x17)
// A QueryInterface that follows COM answers this id as well as the driver interface's.
#define IUnknownUUID                                                                              \
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, \
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = KettleFourCC("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = KettleFourCC("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = KettleFourCC("outp");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopePlayThrough =
    KettleFourCC("ptru");
// Stands for the object as a whole; single channels count from 1.
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFF;

// No object has ID 0, so it can report that none was found, for example for an unknown UID.
inline constexpr AudioObjectID kAudioObjectUnknown = 0;
// The same number as the system object below: 1 is the plug-in inside the driver and the system
// object for a HAL client. A driver's own devices and streams need other IDs.
inline constexpr AudioObjectID kAudioObjectPlugInObject = 1;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr AudioClassID kAudioObjectClassID = KettleFourCC("aobj");
inline constexpr AudioClassID kAudioPlugInClassID = KettleFourCC("aplg");
inline constexpr AudioClassID kAudioDeviceClassID = KettleFourCC("adev");
inline constexpr AudioClassID kAudioStreamClassID = KettleFourCC("astr");

inline constexpr AudioObjectPropertySelector kAudioObjectPropertyBaseClass = KettleFourCC("bcls");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = KettleFourCC("clas");
// The code does not resemble the name, so search for the constant when a logged selector reads
// "stdv".
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = KettleFourCC("stdv");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = KettleFourCC("lnam");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer =
    KettleFourCC("lmak");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyOwnedObjects =
    KettleFourCC("ownd");
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyControlList = KettleFourCC("ctrl");

// The same code as kAudioHardwarePropertyDevices; the side that is asked gives it its meaning.
inline constexpr AudioObjectPropertySelector kAudioPlugInPropertyDeviceList = KettleFourCC("dev#");
inline constexpr AudioObjectPropertySelector kAudioPlugInPropertyTranslateUIDToDevice =
    KettleFourCC("uidd");
inline constexpr AudioObjectPropertySelector kAudioPlugInPropertyResourceBundle =
    KettleFourCC("rsrc");

// The blank at the end is part of the code; without it the literal is too short to compile.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = KettleFourCC("uid ");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyModelUID = KettleFourCC("muid");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType =
    KettleFourCC("tran");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyRelatedDevices =
    KettleFourCC("akin");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyClockDomain = KettleFourCC("clkd");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive =
    KettleFourCC("livn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning =
    KettleFourCC("goin");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultDevice =
    KettleFourCC("dflt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultSystemDevice =
    KettleFourCC("sflt");
// Equal to kAudioStreamPropertyLatency, so the object ID has to tell a device from a stream. One
// switch with both constants as cases would not compile.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = KettleFourCC("ltnc");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = KettleFourCC("stm#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset =
    KettleFourCC("saft");
// The value is one Float64, while the available rates below are a list of AudioValueRange.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate =
    KettleFourCC("nsrt");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates =
    KettleFourCC("nsr#");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = KettleFourCC("hidn");
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelsForStereo =
    KettleFourCC("dch2");
// The distance in frames between the zero points that GetZeroTimeStamp reports, so the two must
// agree.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyZeroTimeStampPeriod =
    KettleFourCC("ring");
// The value is an AudioBufferList, whose size grows with the number of streams.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration =
    KettleFourCC("slay");

inline constexpr AudioObjectPropertySelector kAudioStreamPropertyIsActive = KettleFourCC("sact");
// 1 means input and 0 output.
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = KettleFourCC("sdir");
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyTerminalType =
    KettleFourCC("term");
// Counts from 1, as channel elements do.
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyStartingChannel =
    KettleFourCC("schn");
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyLatency = KettleFourCC("ltnc");
// The current format is one AudioStreamBasicDescription, and the available ones are a list of
// AudioStreamRangedDescription.
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat =
    KettleFourCC("sfmt");
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailableVirtualFormats =
    KettleFourCC("sfma");
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat =
    KettleFourCC("pft ");
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats =
    KettleFourCC("pfta");

inline constexpr UInt32 kAudioDeviceTransportTypeVirtual = KettleFourCC("virt");
inline constexpr UInt32 kAudioDeviceTransportTypeBuiltIn = KettleFourCC("bltn");
inline constexpr UInt32 kAudioStreamTerminalTypeSpeaker = KettleFourCC("spkr");
inline constexpr UInt32 kAudioStreamTerminalTypeMicrophone = KettleFourCC("micr");

// The operation codes for WillDoIOOperation and the calls after it. WriteMix hands the driver the
// mixed output; ReadInput has it fill the buffer.
inline constexpr UInt32 kAudioServerPlugInIOOperationWriteMix = KettleFourCC("rite");
inline constexpr UInt32 kAudioServerPlugInIOOperationReadInput = KettleFourCC("read");

inline constexpr AudioFormatID kAudioFormatLinearPCM = KettleFourCC("lpcm");
// The flags are bits to be combined: packed float is 1 | 8 = 9.
inline constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
inline constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;

// Zero is the success value. The codes below start with an ASCII character, so they stay positive
// as a signed OSStatus: "what" is 0x77686174. Test for failure with != 0, not < 0.
inline constexpr OSStatus kAudioHardwareNoError = 0;
inline constexpr OSStatus kAudioHardwareUnspecifiedError =
    static_cast<OSStatus>(KettleFourCC("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError =
    static_cast<OSStatus>(KettleFourCC("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError =
    static_cast<OSStatus>(KettleFourCC("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError =
    static_cast<OSStatus>(KettleFourCC("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError =
    static_cast<OSStatus>(KettleFourCC("!obj"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError =
    static_cast<OSStatus>(KettleFourCC("unop"));

#pragma once
// The per-instance event hub: every request and notification between the
// plug-in object, the internal plug-ins (instrument, layers, modules), the
// editor and its controls is one event member of it. The engine's hub
// derives from it and adds its own events.
//
// Each event is a Poco::BasicEvent (its own fast mutex) delivering
// synchronously, on the raising thread, to every listener in subscription
// order; a listener added or removed during a raise counts from the next
// raise; a disabled event drops its raises. Listeners are member functions
// named on + the event's name, taking the sender and the argument by
// reference:
//
//     hub->tempoChanged += Poco::delegate(this, &Module::onTempoChanged);
//     void Module::onTempoChanged(const void* sender, const float& bpm);
//     hub->tempoChanged -= Poco::delegate(this, &Module::onTempoChanged);
//
//     hub->tempoChanged.notify(this, bpm);   // raise, on this thread
//
// A request and its notification share one event; the raiser passes itself
// as sender and a listener that also raises ignores its own raises. Queries
// pass a non-const argument that listeners fill in.
//
// Events run on the raising thread. To reach the UI thread from elsewhere,
// post the raise through the global UI-thread queue
// (GlobalEventsQueue::instance().notifyEvent(event, sender, argument, false)).
// Calls between the audio thread and the UI thread go through the plug-in
// object's rings with fastAudioToUICall and fastUiToAudioCall.
//
// Threads: raised and joined on any thread, each event under its own fast mutex
// held only to copy its listener list; listeners run on the raising thread; the
// rate and block-size events only under the UI lock.

#include "patterns/LockFreeQueue.h"
#include "patterns/SimpleAsyncRunnableQueue.h"
#include "patterns/ThreadIdentity.h"
#include "src/vstkit/UndoManager.h"

#include <picojson.h>

#include <Poco/AbstractDelegate.h>
#include <Poco/BasicEvent.h>
#include <Poco/Tuple.h>

#include <string>

class KeyboardState;  // vsthost/KeyboardState.h

namespace Corvane {

class VstPlugin;

class LocalEvents {
public:
    // Host parameter index and normalised value.
    using ParameterChange = Poco::Tuple<int, float>;
    // Note (or controller), velocity (or value), channel (255: the plug-in's
    // default MIDI-out channel).
    using MidiBytes = Poco::Tuple<const unsigned char, const unsigned char, const unsigned char>;
    // Unique id of an internal plug-in and its new program name.
    using ProgramName = Poco::Tuple<std::string, std::string>;

    // Every event enabled and without listeners, an empty undo history.
    explicit LocalEvents(VstPlugin* mainVst);
    // The undo manager goes first, then the events in reverse order of
    // declaration; listeners still subscribed are dropped.
    virtual ~LocalEvents();
    LocalEvents(const LocalEvents&) = delete;
    LocalEvents& operator=(const LocalEvents&) = delete;

    // The processing block size and sample rate, already multiplied by the
    // oversampling factor. Raised, joined and left only under the UI lock
    // (the shell takes it for rate and block-size changes, and modules are
    // made and removed under it), so the events need no lock of their own:
    // one would be taken in the opposite order by a listener that leaves
    // while another is being called.
    Poco::BasicEvent<const unsigned int, Poco::NullMutex> blockSizeChanged;
    Poco::BasicEvent<const float, Poco::NullMutex> sampleRateChanged;
    // Raised right after sampleRateChanged or blockSizeChanged, once every
    // listener of those has its new value. Work that adds or removes
    // listeners of the two (rebuilding an instrument does) waits for this:
    // leaving an event while it is being raised would take its locks in the
    // opposite order to the raise.
    Poco::BasicEvent<void*> processingFormatSettled;
    // The host tempo in beats per minute.
    Poco::BasicEvent<const float> tempoChanged;
    // Whether the MIDI input is connected.
    Poco::BasicEvent<const bool> midiConnectionStatusChanged;
    // A parameter change: a request from a control, a notification from the
    // plug-in object.
    Poco::BasicEvent<const ParameterChange> setParameterRequested;
    // A note-on for the editor's MIDI generator.
    Poco::BasicEvent<const MidiBytes> addNoteOnRequested;
    // A control change for the editor's MIDI generator.
    Poco::BasicEvent<const MidiBytes> addMidiCCRequested;
    // A pitch bend 0..1 (centre 0.5) for the editor's MIDI generator.
    Poco::BasicEvent<const float> addPitchBendRequested;
    // Path of a program file to load, respectively to write.
    Poco::BasicEvent<const std::string> loadProgramRequested;
    Poco::BasicEvent<const std::string> saveProgramRequested;
    // A query: the listener writes the install directory into the argument.
    Poco::BasicEvent<std::string> getInstallDirectoryRequested;
    // A query: listeners write the editor's state into the argument.
    Poco::BasicEvent<picojson::value> saveEditorState;
    // Editor state to restore.
    Poco::BasicEvent<const picojson::value> applyEditorState;
    // Show (true) or hide (false) the wait cursor.
    Poco::BasicEvent<const bool> setWaitCursorRequested;
    // A state chunk arrived off the UI thread; the flag is the host's
    // "is preset" flag.
    Poco::BasicEvent<const bool> setChunkRequested;
    // The current instrument's keyboard state changed; listeners must not
    // keep the pointer.
    Poco::BasicEvent<const ::KeyboardState*> keyboardStateChanged;
    // The current instrument's mod wheel (0..1) and pitch bend (0..1, centre
    // 0.5) values.
    Poco::BasicEvent<const float> modWheelChanged;
    Poco::BasicEvent<const float> pitchWheelChanged;
    // An internal plug-in's program name changed.
    Poco::BasicEvent<const ProgramName> programNameChanged;

    // The plug-in object that owns the hub.
    VstPlugin* mainVst;
    // The instance's undo and redo history.
    UndoManager undoManager;

    // The plug-in object attaches its two rings here (nullptr detaches).
    void setCrossThreadQueues(AudioToUiQueue* audioToUi, UiToAudioQueue* uiToAudio);
    AudioToUiQueue* audioToUiQueue() const { return _audioToUi; }
    UiToAudioQueue* uiToAudioQueue() const { return _uiToAudio; }

    // On the UI thread, calls the delegate at once; on any other thread,
    // pushes the call into the audio-to-UI ring (the audio thread never
    // waits: a full ring drops the call). The delegate must live until the
    // call has been handled. Without an attached ring a call off the UI
    // thread is dropped. False when the call was dropped.
    bool fastAudioToUICall(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument);
    // On the audio thread, calls at once; otherwise pushes into the
    // UI-to-audio ring (see VstPlugin::UiToAudioRing for a full ring: it
    // never hangs). False when the call could not be queued.
    bool fastUiToAudioCall(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument);

private:
    AudioToUiQueue* _audioToUi = nullptr;
    UiToAudioQueue* _uiToAudio = nullptr;
};

}  // namespace Corvane

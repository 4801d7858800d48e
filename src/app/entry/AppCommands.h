#pragma once

class AppStore;

// The actions of the menus. The recording ones start a task on a later turn of the event loop
// that reads the state only when it runs; nothing keeps or cancels these tasks.
namespace AppCommands {

// Stops and recognises while recording, otherwise starts a recording.
void toggleRecording(AppStore& store);
void startRecording(AppStore& store);
void stopRecording(AppStore& store);
// "关于声笺": the version text as the transient message, replacing any pending one.
void showAbout(AppStore& store);

} // namespace AppCommands

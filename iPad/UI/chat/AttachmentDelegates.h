// The delegate sides the chat screen takes for its attachments: the picture
// picker and its pop-over, the camera recorder, the people picker, the
// device's position and the voice recorder.
#pragma once

#include "iPad/UI/chat/AVCamViewController.h"
#include "iPad/UI/app/shared/PeoplePicker.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/ui/LocationManager.h"
#include "platform/ui/Popover.h"
#include "platform/video/ImagePicker.h"

namespace chat {

class AttachmentDelegates : public platform::video::ImagePickerControllerDelegate,
                            public platform::ui::PopoverControllerDelegate,
                            public AVCamCaptureViewControllerDelegate,
                            public PeoplePickerDelegate,
                            public platform::ui::LocationManagerDelegate,
                            public platform::audio::AudioRecorderDelegate {};

}  // namespace chat

object CapForm: TCapForm
  Left = 192
  Top = 107
  Width = 423
  Height = 349
  Caption = 'M'#243'dulo Capturador'
  Color = clBtnFace
  Constraints.MinHeight = 220
  Constraints.MinWidth = 240
  Font.Charset = 1
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  HelpFile = 'CORVANE.HLP'
  Position = poDesktopCenter
  OnClose = FormClose
  OnCreate = FormCreate
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 415
    Height = 322
    Align = alClient
    BorderWidth = 5
    Caption = 'Panel1'
    object DxGrabber: TLumicor
      Left = 6
      Top = 6
      Width = 403
      Height = 310
      Align = alClient
      BevelOuter = bvLowered
      Caption = 'Video Capture Window'
      PopupMenu = PopVideoMenu
      OnDblClick = DXGrabberDblClick
      OnChangeVideoDevice = DXGrabberChangeVideoDevice
      OnFrameCaptureCompleted = DXGrabberFrameCaptureCompleted
      OnNoVideoDevices = DXGrabberNoVideoDevices
      OnPreviewStarted = DXGrabberPreviewStarted
      AnalogVideoStandard = 0
      AudioBalance = 0
      AudioInput = 0
      AudioInputLevel = 0
      AudioVolume = 0
      AutoStartPreview = True
      AudioCompressor = 0
      AudioDevice = 0
      AudioFormat = af_default
      AutoFileName = fn_Sequential
      AutoFilePrefix = 'lc'
      AutoConnectRelatedPins = True
      AutoSize = False
      OpenDMLFormat = True
      BurstCount = 3
      BurstInterval = 0
      BurstMode = False
      BurstType = fc_TBitmap
      BusyCursor = -11
      CaptureAudio = True
      CaptureFileExt = 'avi'
      ColorKeyEnabled = False
      CompressionMode = cm_NoCompression
      CompressionType = ct_Video
      DVNativeInterleavedToAVI = False
      DVRgb219 = False
      DVReduceFrameRate = False
      DVUseExternalAudio = False
      FrameBuffers = 3
      FrameCaptureZoomSize = 100
      FrameGrabberEnabled = True
      FrameRate = 25.000000000000000000
      FullScreenPreview = False
      JPEGPerformance = jpBestQuality
      JPEGProgressiveDisplay = False
      JPEGQuality = 100
      MaintainImageRatio = True
      NormalCursor = 0
      OverlayEnabled = False
      PlayerAutoStart = True
      PlayerFastSeekMultiplier = 4
      PlayerFrameRate = 1.000000000000000000
      PreallocCapFileEnabled = False
      PreallocCapFileSizeInMB = 100
      PreallocCapFileRecreate = False
      PreviewZoomSize = 100
      RefreshPreviewOnParamChange = True
      RenderAudio = False
      StoreDeviceSettingsInRegistry = True
      ShapeOnFrameEnabled = False
      TextOnFrameEnabled = False
      TextOnFrame_Left = 0
      TextOnFrame_Top = 0
      TextOnFrame_Right = 320
      TextOnFrameBkColor = clWhite
      TextOnFrameAlign = tf_Right
      TextOnFrameFont.Charset = 1
      TextOnFrameFont.Color = clLime
      TextOnFrameFont.Height = -13
      TextOnFrameFont.Name = 'MS Sans Serif'
      TextOnFrameFont.Style = []
      TextOnFrameString = 'Tresko'
      TextOnFrameTransparent = True
      VideoCompressor = 0
      VideoCrossbarInput = 0
      VideoDevice = 0
      VideoSize = 0
      VideoSubtype = 0
      Visible = True
    end
  end
  object TrayIcon1: TTrayIcon
    Active = False
    Animate = False
    ShowDesigning = False
    PopupMenu = PopVideoMenu
  end
  object PopVideoMenu: TPopupMenu
    object MnuCaptureFrame: TMenuItem
      Caption = 'Capture Frame'
      OnClick = MnuCaptureFrameClick
    end
    object MnuCaptureVideo: TMenuItem
      Caption = 'Capture Video'
      object MnuStartCapture: TMenuItem
        Caption = 'Start Capture'
        OnClick = MnuStartCaptureClick
      end
      object MnuStopCapture: TMenuItem
        Caption = 'Stop Cature'
        OnClick = MnuStopCaptureClick
      end
      object MnuTimeLimit: TMenuItem
        Caption = 'Time Limit'
      end
      object MnuTempCapSize: TMenuItem
        Caption = 'Video Capture Size'
      end
      object MnuVideoCompressors: TMenuItem
        Caption = 'Video Compressors'
      end
      object MnuCompressionSettings: TMenuItem
        Caption = 'Video Compression Settings'
        OnClick = MnuCompressionSettingsClick
      end
      object N5: TMenuItem
        Caption = '-'
      end
      object Audio1: TMenuItem
        Caption = 'Audio Capture'
        object MnuAudioOn: TMenuItem
          AutoCheck = True
          Caption = 'On'
          RadioItem = True
          OnClick = MnuAudioOnClick
        end
        object MnuAudioOff: TMenuItem
          AutoCheck = True
          Caption = 'Off'
          Checked = True
          RadioItem = True
          OnClick = MnuAudioOnClick
        end
      end
    end
    object MnuFullScreen: TMenuItem
      Caption = 'Full Screen'
      OnClick = MnuFullScreenClick
    end
    object MnuStayOnTop: TMenuItem
      Caption = 'Stay On Top'
      OnClick = MnuStayOnTopClick
    end
    object N1: TMenuItem
      Caption = '-'
    end
    object MnuSettings: TMenuItem
      Caption = 'Device Settings'
      object MnuDevices: TMenuItem
        Caption = 'Select Device'
      end
      object MnuVideoFormats: TMenuItem
        Caption = 'Video Formats'
      end
      object MnuVideoInputs: TMenuItem
        Caption = 'Video Inputs'
      end
      object MnuVideoSizes: TMenuItem
        Caption = 'Video Sizes'
      end
      object MnuFrameRate: TMenuItem
        Caption = 'Frame Rate'
      end
      object MnuTVTuner: TMenuItem
        Caption = 'TV Tuner'
        OnClick = MnuTVTunerClick
      end
      object N6: TMenuItem
        Caption = '-'
      end
      object MnuAudio: TMenuItem
        Caption = 'Audio'
        object MnuAudioDevice: TMenuItem
          Caption = 'Audio Devices'
        end
        object MnuAudioInput: TMenuItem
          Caption = 'Audio Inputs'
        end
        object MnuAudioFormat: TMenuItem
          Caption = 'Audio Formats'
        end
        object MnuAudioCompressor: TMenuItem
          Caption = 'Audio Compressors'
        end
      end
      object N4: TMenuItem
        Caption = '-'
      end
      object MnuDeviceProperties: TMenuItem
        Caption = 'Common Properties'
        OnClick = MnuDevicePropertiesClick
      end
    end
    object N3: TMenuItem
      Caption = '-'
    end
    object MnuAbout: TMenuItem
      Caption = 'About..'
      OnClick = MnuAboutClick
    end
    object N2: TMenuItem
      Caption = '-'
    end
    object MnuClose: TMenuItem
      Caption = 'Close'
      OnClick = MnuCloseClick
    end
  end
end

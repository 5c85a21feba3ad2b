object AboutBox: TAboutBox
  Left = 200
  Top = 108
  BorderStyle = bsDialog
  Caption = 'About Corvane'
  ClientHeight = 234
  ClientWidth = 382
  Color = clBtnFace
  Font.Charset = 1
  Font.Color = clBlack
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  Position = poScreenCenter
  OnCreate = FormCreate
  object ProgramIcon: TImage
    Left = 8
    Top = 20
    Width = 32
    Height = 32
    Transparent = True
  end
  object Label2: TLabel
    Left = 50
    Top = 16
    Caption = 'Corvane'
    Font.Charset = 1
    Font.Color = clWhite
    Font.Height = -32
    Font.Name = 'Arial'
    Font.Style = [fsBold, fsItalic]
    Transparent = True
  end
  object Label5: TLabel
    Left = 49
    Top = 14
    Caption = 'Corvane'
    Font.Charset = 1
    Font.Color = clNavy
    Font.Height = -32
    Font.Name = 'Arial'
    Font.Style = [fsBold, fsItalic]
    Transparent = True
  end
  object Label1: TLabel
    Left = 57
    Top = 54
    Caption = 'Video Capture Program'
  end
  object Memo1: TMemo
    Left = 56
    Top = 96
    Width = 329
    Height = 41
    BorderStyle = bsNone
    Color = clBtnFace
    Lines.Strings = (
      'Shows and records the picture of a video device,'
      'captures single frames to files or the clipboard,'
      'and takes its commands from a parent program.')
    WordWrap = False
  end
  object Bevel1: TBevel
    Left = 57
    Top = 142
    Width = 260
    Height = 2
    Shape = bsTopLine
  end
  object Label3: TLabel
    Left = 57
    Top = 153
    Caption = 'Phisical Memory Available'
    Transparent = True
  end
  object PhysMem: TLabel
    Left = 275
    Top = 153
    Caption = '0'
    Transparent = True
  end
  object Label4: TLabel
    Left = 57
    Top = 175
    Caption = 'Memory in Use:'
    Transparent = True
  end
  object FreeRes: TLabel
    Left = 276
    Top = 175
    Caption = '0'
    Transparent = True
  end
  object OKButton: TButton
    Left = 277
    Top = 200
    Width = 75
    Height = 25
    Caption = 'Ok'
    Default = True
    Cancel = True
    ModalResult = 2
  end
end

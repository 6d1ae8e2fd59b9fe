/*
 * Collects one weather observation for a position record and queues it by mail. CreateControls
 * lays out titled groups on a grid-bag and binds each text field, unit caption and unit radio box
 * to a member through validators. OnInitDialog fills the read-only position fields from the
 * CPosInfo, and the fleet name and unit choices from a registry copy. OnUnit rewrites the unit
 * captions whenever a unit box changes. OK converts imperial entries to metric, passes all values
 * to CMailBot::Track and, only if that succeeds, stores the three unit choices.
 */
#include "position/ui/WxObsDlg.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "core/CNumbers.h"
#include "transfer/MailBot.h"

#include <wx/gbsizer.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_CLASS(CWxObsDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CWxObsDlg, wxDialog)
  EVT_INIT_DIALOG(CWxObsDlg::OnInitDialog)
  EVT_RADIOBOX(ID_RADIOBOX_PRES_UNIT, CWxObsDlg::OnUnit)
  EVT_RADIOBOX(ID_RADIOBOX_TEMP_UNIT, CWxObsDlg::OnUnit)
  EVT_RADIOBOX(ID_RADIOBOX_HEIGHT_UNIT, CWxObsDlg::OnUnit)
  EVT_BUTTON(wxID_OK, CWxObsDlg::OnOKClick)
wxEND_EVENT_TABLE()

namespace {
const int kCaptionFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
const int kFieldFlags = wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL;

// A stored unit code the radio box does not have counts as the metric one.
int UnitCode(int stored) { return stored == 1 ? 1 : 0; }

// Shared by toC, toM and toMb: a missing value passes through unchanged; anything else is read as
// a C-locale number, converted and written back with %g, which keeps six significant digits.
wxString Converted(const wxString& text, double (*convert)(double)) {
  if (CWxObsDlg::isEmpty(text)) return text;
  return wxString(FormatC("%g", convert(AtofC(text.utf8_str()))));
}
}  // namespace

// m_Pos is bound before Init and Create, and the dialog keeps the reference, so the caller's
// record must outlive it.
CWxObsDlg::CWxObsDlg(wxWindow* parent, CPosInfo& pos, wxWindowID id, const wxString& caption,
                     const wxPoint& position, const wxSize& size, long style)
    : m_Pos(pos) {
  Init();
  Create(parent, id, caption, position, size, style);
}

bool CWxObsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& position,
                       const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, position, size, style);
}

void CWxObsDlg::Init() {
  // Zero is the metric choice of each unit box, shown until OnInitDialog loads the stored codes.
  m_bDegF = 0;
  m_bHeightFt = 0;
  m_bPresInch = 0;
}

void CWxObsDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxGridBagSizer* bag = new wxGridBagSizer(0, 0);
  top->Add(bag, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

  // A titled group in the grid-bag.
  auto group = [&](const wxString& title, int row, int col, int rowSpan) {
    wxStaticBoxSizer* box = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, title), wxVERTICAL);
    bag->Add(box, wxGBPosition(row, col), wxGBSpan(rowSpan, 1), wxGROW | wxALL, 5);
    return box;
  };
  // One line of caption, field and spacer. A caption with an id of its own is
  // bound to `captionValue` (its text follows the units).
  auto line = [&](wxFlexGridSizer* grid, int captionId, const wxString& caption, wxString* captionValue, int fieldId,
                  int width, wxString* value, bool readOnly) {
    wxStaticText* label = new wxStaticText(this, captionId, caption);
    grid->Add(label, 0, kCaptionFlags, 5);
    wxTextCtrl* field = new wxTextCtrl(this, fieldId, wxEmptyString, wxDefaultPosition, wxSize(width, -1),
                                       readOnly ? wxTE_READONLY : 0);
    grid->Add(field, 0, kFieldFlags, 5);
    // The three cells added per call match the grid's three columns: caption, field and a 5-by-5
    // spacer.
    grid->Add(5, 5, 0, wxALL, 5);
    // Only unit captions get a validator, so TransferDataToWindow rewrites their text from the
    // member that OnUnit sets.
    if (captionValue) label->SetValidator(wxGenericValidator(captionValue));
    field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
  };
  auto lines = [&](wxStaticBoxSizer* box) {
    // Three columns for the caption, field and spacer that each line call adds; rows grow as lines
    // are added.
    wxFlexGridSizer* grid = new wxFlexGridSizer(0, 3, 0, 0);
    box->Add(grid, 0, wxGROW | wxALL, 5);
    return grid;
  };

  // Tracking Info: captions in one column, the read-only fix beside them; the
  // fleet, date and position fields span two columns.
  wxStaticBoxSizer* info = group(_("Tracking Info"), 0, 0, 2);
  wxGridBagSizer* infoGrid = new wxGridBagSizer(0, 0);
  info->Add(infoGrid, 0, wxGROW | wxALL, 5);
  struct InfoLine {
    const wxString caption;
    int id, width;
    wxString* value;
    bool wide;
  } infoLines[] = {
      {_("Fleet:"), ID_TEXTCTRL_FLEET, 125, &m_Fleet, true},
      {_("Date:"), ID_TEXTCTRL_DATE, 125, &m_Date, true},
      {_("Position:"), ID_TEXTCTRL_POSITION, 125, &m_Position, true},
      {_("Speed(kts):"), ID_TEXTCTRL_SPEED, 50, &m_Speed, false},
      {_("Course(T):"), ID_TEXTCTRL_COURSE, 50, &m_Course, false},
  };
  int row = 0;
  for (const InfoLine& l : infoLines) {
    infoGrid->Add(new wxStaticText(this, wxID_STATIC, l.caption), wxGBPosition(row, 0), wxDefaultSpan, kCaptionFlags,
                  5);
    wxTextCtrl* field =
        new wxTextCtrl(this, l.id, wxEmptyString, wxDefaultPosition, wxSize(l.width, -1), wxTE_READONLY);
    // The validator only shows these fields; they are read-only, and OK sends m_Pos itself, not
    // their text.
    field->SetValidator(wxTextValidator(wxFILTER_NONE, l.value));
    infoGrid->Add(field, wxGBPosition(row, 1), wxGBSpan(1, l.wide ? 2 : 1), kFieldFlags, 5);
    ++row;
  }

  // The groups fill three grid-bag columns: info in column 0 over rows 0 and 1, wind and cloud in
  // row 0, waves and pressure in row 1, units and swell from row 2 over two rows, temperature in
  // row 2 of column 2, and OK and Cancel under it in row 3.
  wxFlexGridSizer* wind = lines(group(_("True Wind"), 0, 1, 1));
  line(wind, wxID_STATIC, _("Direction(T):"), nullptr, ID_TEXTCTRL_WIN_DIR, 50, &m_WinDir, false);
  line(wind, wxID_STATIC, _("Speed(Kts):"), nullptr, ID_TEXTCTRL_WIN_SPEED, 50, &m_WinSpeed, false);

  wxFlexGridSizer* cloud = lines(group(_("Cloud Cover"), 0, 2, 1));
  line(cloud, wxID_STATIC, _("Cover(%):"), nullptr, ID_TEXTCTRL_CLOUD_COVER, 50, &m_CloudCover, false);
  line(cloud, wxID_STATIC, _("Visibility(nm):"), nullptr, ID_TEXTCTRL_VISIBILITY, 50, &m_Visibility, false);

  wxFlexGridSizer* waves = lines(group(_("Wind Waves"), 1, 1, 1));
  // The height caption carries m_WaveUnit so OnUnit can switch it between metres and feet.
  line(waves, ID_STATIC_WAVE_UNIT, _("Height(m):"), &m_WaveUnit, ID_TEXTCTRL_WAVE_HEIGHT, 50, &m_WaveHeight, false);
  line(waves, wxID_STATIC, _("Period(sec):"), nullptr, ID_TEXTCTRL_WAVE_PERIOD, 50, &m_WavePeriod, false);

  wxFlexGridSizer* pressure = lines(group(_("Barometric Pressure"), 1, 2, 1));
  line(pressure, ID_STATIC_PRES_UNIT, _("Pressure(mb):"), &m_PresUnit, ID_TEXTCTRL_PRESSURE, 50, &m_Pressure, false);
  line(pressure, ID_STATIC_PRES_TREND_UNIT, _("3hr Trend(mb):"), &m_PresTrendUnit, ID_TEXTCTRL_PRESSURE_TREND, 50,
       &m_PressureTrend, false);

  wxStaticBoxSizer* units = group(_("Units"), 2, 0, 2);
  struct UnitBox {
    int id;
    const wxString label, metric, imperial;
    int* code;
  } unitBoxes[] = {
      {ID_RADIOBOX_PRES_UNIT, _("Pressure:"), _("&mb"), _("&inches"), &m_bPresInch},
      // One mnemonic per choice: the toolkit refuses a label that marks two.
      {ID_RADIOBOX_TEMP_UNIT, _("Temp"), _("deg &C"), _("deg &F"), &m_bDegF},
      {ID_RADIOBOX_HEIGHT_UNIT, _("Height"), _("&meters"), _("&feet"), &m_bHeightFt},
  };
  for (const UnitBox& u : unitBoxes) {
    const wxString choices[] = {u.metric, u.imperial};
    // The two units: the choices that a mailed snapshot's value may name too.
    wxRadioBox* box = new wxRadioBox(this, u.id, u.label, wxDefaultPosition, wxDefaultSize,
                                     value_rules::WeatherUnit().Count(), choices, 1, wxRA_SPECIFY_ROWS);
    // Index 0 is the metric unit, 1 the imperial one, matching the 0 or 1 held in m_bPresInch,
    // m_bDegF and m_bHeightFt.
    box->SetSelection(0);
    box->SetValidator(wxGenericValidator(u.code));
    units->Add(box, 0, wxGROW | wxALL, 5);
  }

  wxFlexGridSizer* swell = lines(group(_("Primary Swell"), 2, 1, 2));
  line(swell, wxID_STATIC, _("True Dir(T):"), nullptr, ID_TEXTCTRL_SWELL_DIR, 50, &m_SwellDir, false);
  line(swell, ID_STATIC_SWELL_UNIT, _("Height(m):"), &m_SwellUnit, ID_TEXTCTRL_SWELL_HEIGHT, 50, &m_SwellHeight,
       false);
  line(swell, wxID_STATIC, _("Period(sec):"), nullptr, ID_TEXTCTRL_SWELL_PERIOD, 50, &m_SwellPeriod, false);

  wxFlexGridSizer* temperature = lines(group(_("Temperature"), 2, 2, 1));
  line(temperature, ID_STATIC_TEMP_UNIT, _("Air(T):"), &m_TempUnit, ID_TEXTCTRL_AIR_TEMP, 50, &m_AirTemp, false);
  line(temperature, ID_STATIC_SST_UNIT, _("Sea(T):"), &m_SstUnit, ID_TEXTCTRL_SEA_TEMP, 50, &m_SeaTemp, false);

  bag->Add(OkCancelButtons(this), wxGBPosition(3, 2), wxDefaultSpan, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void CWxObsDlg::OnInitDialog(wxInitDialogEvent&) {
  // A copy of the whole settings, read once for the fleet name and the three unit codes.
  const t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  m_bDegF = UnitCode(s.m_WxObs.TempUnit);
  m_bHeightFt = UnitCode(s.m_WxObs.HeightUnit);
  m_bPresInch = UnitCode(s.m_WxObs.PresUnit);
  m_Fleet = s.m_Tracking.FleetName;
  // For example a course of 7.4 is shown as "007", and a speed of 6.50 as "6.5".
  m_Speed = FormatC("%g", m_Pos.m_Speed);
  m_Course = FormatC("%03.0f", m_Pos.m_Course);
  m_Position = m_Pos.FormatLat() + " " + m_Pos.FormatLon();
  m_Date = m_Pos.FormatUtcTime();
  // Pushes the loaded values and unit choices into the controls before OnUnit reads the boxes
  // back.
  TransferDataToWindow();
  wxCommandEvent none;
  // The handler ignores its event, so an empty one serves to set the unit captions for the loaded
  // choices.
  OnUnit(none);
}

void CWxObsDlg::OnUnit(wxCommandEvent&) {
  TransferDataFromWindow();
  const wxString temp = m_bDegF ? "F" : "C";
  const wxString height = m_bHeightFt ? "ft" : "m";
  const wxString pressure = m_bPresInch ? "in" : "mb";
  m_TempUnit = wxString::Format("Air(%s)", temp);
  m_SstUnit = wxString::Format("Sea(%s)", temp);
  m_SwellUnit = wxString::Format("Height(%s)", height);
  // Waves and swell share the height unit, so both captions follow the one height choice.
  m_WaveUnit = m_SwellUnit;
  m_PresUnit = wxString::Format("Pressure(%s)", pressure);
  m_PresTrendUnit = wxString::Format("3hr Trend(%s)", pressure);
  // Writes the new captions, and the values just read, back into the controls.
  TransferDataToWindow();
}

// For example "" and "12 5" are missing while "12.5" is not; a missing value is passed on as it
// stands by the converters below.
bool CWxObsDlg::isEmpty(const wxString& text) { return text.empty() || text.Find(' ') != wxNOT_FOUND; }

wxString CWxObsDlg::toC(const wxString& text) {
  // For example 50 gives (50 - 32) * 5 / 9 = 10, written "10".
  return Converted(text, [](double f) { return (f - 32) * 5 / 9; });
}

wxString CWxObsDlg::toM(const wxString& text) {
  // For example 10 feet gives 3.048 metres.
  return Converted(text, [](double feet) { return feet * 0.3048; });
}

wxString CWxObsDlg::toMb(const wxString& text) {
  // For example 29.92 inches gives 1013.20749..., written "1013.21".
  return Converted(text, [](double inches) { return inches * 33.8638867; });
}

void CWxObsDlg::OnOKClick(wxCommandEvent&) {
  // Reads every field and the three unit codes; the conversions below overwrite the members only,
  // so the controls still show the typed values.
  TransferDataFromWindow();
  // Each pair is converted only when its unit box is on the imperial choice; metric entries are
  // sent as typed.
  if (m_bDegF) {
    m_SeaTemp = toC(m_SeaTemp);
    m_AirTemp = toC(m_AirTemp);
  }
  if (m_bHeightFt) {
    m_WaveHeight = toM(m_WaveHeight);
    m_SwellHeight = toM(m_SwellHeight);
  }
  if (m_bPresInch) {
    m_Pressure = toMb(m_Pressure);
    m_PressureTrend = toMb(m_PressureTrend);
  }
  CMailBot bot;
  // When the observation cannot be queued the outbox writer has said so; the
  // fields still hold what was typed, so OK can be pressed again, and the units
  // are not stored yet, so Cancel still forgets a changed unit.
  if (!bot.Track(m_Pos, m_WinDir, m_WinSpeed, m_WaveHeight, m_WavePeriod, m_SwellDir, m_SwellHeight, m_SwellPeriod,
                 m_CloudCover, m_Visibility, m_Pressure, m_PressureTrend, m_AirTemp, m_SeaTemp))
    return;
  // Only the unit choices are stored; the typed observation values are not kept in the settings.
  t_WxObsInfo units;
  units.TempUnit = m_bDegF;
  units.HeightUnit = m_bHeightFt;
  units.PresUnit = m_bPresInch;
  StoreSettingsSection(&t_Settings::m_WxObs, units, &CRegistry::WriteWxObs);
  EndModal(wxID_OK);
}

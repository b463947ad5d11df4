-- Drives Ardour 7 without its window (ardour7-lua) for the DAW tests:
--   ardour7-lua ardour_session.lua record DIR SECONDS
--       a new 48 kHz session "daw" in DIR with a stereo track "In" holding SECONDS of noise,
--       recorded from Ardour's own noise generator; saved
--   ardour7-lua ardour_session.lua insert DIR FORMAT ID [RELEASE [BYPASS]]
--       loads the session, puts the plug-in (FORMAT "VST3" or "LV2", ID its URI or class ID) on
--       "In", sets its "Release" and its own "Bypass" where given (VST3 only: the LV2's parameters
--       are not ports) and saves
--   ardour7-lua ardour_session.lua export DIR OUT.wav [hostbypass] [nocompensation]
--       loads the session, optionally engages the host's bypass of the plug-in or turns Ardour's
--       latency compensation off, exports the session range of the master bus to OUT.wav
--       (32-bit float) and closes without saving
-- Every failure prints a line starting with "ERROR:" and exits with a non-zero status.

local function log (...)
	local t = {}
	for _, v in ipairs ({ ... }) do t[#t + 1] = tostring (v) end
	io.stderr:write (table.concat (t, " ") .. "\n")
end
local function fail (message) log ("ERROR: " .. message) os.exit (1) end

local command, dir = arg[1], arg[2]
if not command or not dir then fail ("usage: record|insert|export DIR ...") end
local name = "daw"

local function contains (list, word)
	for i = 3, #list do if list[i] == word then return true end end
	return false
end

-- Must come before a session exists: every plug-in then reports no latency to Ardour.
if command == "export" and contains (arg, "nocompensation") then
	ARDOUR.PDC.force_zero_latency (true)
end

-- Ardour finds VST3 bundles (scanned beforehand by ardour-vst3-scanner) in this folder only.
local vst3Folder = os.getenv ("MORVANE_ARDOUR_VST3_PATH")
if vst3Folder then ARDOUR.config ():set_plugin_path_vst3 (vst3Folder) end

AudioEngine:set_backend ("None (Dummy)", "", "")

local function theTrack ()
	local track = Session:route_by_name ("In")
	if track:isnil () then fail ("the session has no track \"In\"") end
	return track
end

local function thePlugin (track)
	local plugin = track:nth_plugin (0)
	if plugin:isnil () then fail ("no plug-in on \"In\"") end
	return plugin
end

-- The index of the plug-in's input control whose label is `label`, or nil.
local function controlIndex (plugin, label)
	local insert = plugin:to_insert ():plugin (0)
	local n = 0
	for i = 0, insert:parameter_count () - 1 do
		if insert:parameter_is_control (i) and insert:parameter_is_input (i) then
			if insert:parameter_label (i) == label then return n end
			n = n + 1
		end
	end
	return nil
end

if command == "record" then
	local seconds = tonumber (arg[3]) or 4
	Session = create_session (dir, name, 48000)
	if not Session then fail ("could not create a session in " .. dir) end
	local ok, err = pcall (function ()
		local generator = Session:new_audio_route (2, 2, nil, 1, "Noise",
			ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front ()
		generator:add_processor_by_index (ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise"), 0, nil, true)
		generator:output ():disconnect_all (nil)
		local track = Session:new_audio_track (2, 2, nil, 1, "In",
			ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
		track:input ():disconnect_all (nil)
		for c = 0, 1 do track:input ():audio (c):connect (generator:output ():audio (c):name ()) end
		track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
		ARDOUR.LuaAPI.usleep (300000)
		Session:maybe_enable_record (false)
		Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
		ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000))
		Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
		ARDOUR.LuaAPI.usleep (1000000)
		Session:disable_record (false, false)
		track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
		track:input ():disconnect_all (nil)
		generator:set_active (false, nil)
		if track:playlist ():region_list ():size () ~= 1 then error ("nothing was recorded") end
		Session:save_state ("", false, false, false, false, false)
	end)
	Session:close ()
	if not ok then fail (tostring (err)) end
elseif command == "insert" then
	local format, id, release, bypass = arg[3], arg[4], tonumber (arg[5]), tonumber (arg[6])
	Session = load_session (dir, name)
	if not Session then fail ("could not open the session in " .. dir) end
	local ok, err = pcall (function ()
		local type = format == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, type, "")
		if plugin:isnil () then error ("Ardour found no " .. format .. " plug-in " .. id) end
		if theTrack ():add_processor_by_index (plugin, 0, nil, true) ~= 0 then error ("could not insert the plug-in") end
		for label, value in pairs ({ Release = release, Bypass = bypass }) do
			local index = controlIndex (plugin, label)
			if index == nil then error ("the plug-in has no control \"" .. label .. "\"") end
			if not ARDOUR.LuaAPI.set_processor_param (plugin, index, value) then error ("could not set " .. label) end
		end
		Session:save_state ("", false, false, false, false, false)
	end)
	Session:close ()
	if not ok then fail (tostring (err)) end
elseif command == "export" then
	local out = arg[3]
	Session = load_session (dir, name)
	if not Session then fail ("could not open the session in " .. dir) end
	local ok, err = pcall (function ()
		local track = theTrack ()
		if contains (arg, "hostbypass") then
			local plugin = thePlugin (track)
			plugin:to_insert ():enable (false)
			if plugin:to_insert ():enabled () then error ("the host bypass did not engage") end
		end
		local export = Session:simple_export ()
		local folder, file = out:match ("^(.*)/([^/]+)%.wav$")
		export:set_folder (folder)
		export:set_name (file)
		export:set_range (Session:current_start_sample (), Session:current_end_sample ())
		if not export:set_preset ("8c1b7b64-1a4c-4ec9-9b77-63f8c4da6f0a") then error ("no export preset") end
		if not export:check_outputs () then error ("the export has no outputs") end
		if not export:run_export () then error ("the export failed") end
	end)
	Session:close ()
	if not ok then fail (tostring (err)) end
else
	fail ("unknown command " .. command)
end

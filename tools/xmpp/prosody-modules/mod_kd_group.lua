-- The operator's "kd:group" leave notice: a client tells a room's owner that
-- it left the room with an IQ addressed to the owner's bare account. The
-- server answers it, takes the leaver out of the room's members (so the
-- room's member list no longer names it), tells the room's members in a
-- line of the room ("<id> has just left this group") and hands a copy to
-- the service component, which keeps the room lists.
local st = require "util.stanza";
local jid = require "util.jid";

local component = module:get_option_string("kd_group_component", "service.sip");

-- The multi-user chat room of that address, when this server holds it.
local function room_of(room_jid)
	local host = prosody.hosts[jid.host(room_jid) or ""];
	local muc = host and host.modules and host.modules.muc;
	return muc and muc.get_room_from_jid and muc.get_room_from_jid(jid.bare(room_jid));
end

module:hook("iq-set/bare/kd:group:query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local copy = st.clone(stanza);
	copy.attr.to = component;
	copy.attr.from = module.host;
	-- A notice to oneself arrives without "to".
	copy.attr.owner = jid.bare(stanza.attr.to or stanza.attr.from);
	copy.attr.sender = stanza.attr.from;
	module:send(copy);
	origin.send(st.reply(stanza));

	local item = stanza.tags[1] and stanza.tags[1]:get_child("item");
	local room = item and item.attr.jid and room_of(item.attr.jid);
	local leaver = jid.bare(stanza.attr.from);
	if room and leaver and room:get_affiliation(leaver) then
		room:set_affiliation(true, leaver, "none");
		room:broadcast_message(st.message({ type = "groupchat", from = room.jid, id = "left-" .. os.time() .. "-" .. (jid.node(leaver) or "") })
			:tag("body"):text((jid.node(leaver) or leaver) .. " has just left this group"):up());
	end
	return true;
end, 10);
